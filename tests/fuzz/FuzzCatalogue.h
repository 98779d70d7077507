// What both catalogue fuzz targets check. The input is the catalogue followed by a key and an English text to
// look up.
#pragma once

#include "FuzzTarget.h"
#include "config/TextFormat.h"
#include "ui/Catalogue.h"

namespace qf::fuzz {

inline void CheckCatalogue(const uint8_t* data, size_t size, bool mo) {
    TTail tail(data, size);
    const std::string key(tail.Take(40)), english(tail.Take(40));
    TCatalogue catalogue;
    const bool usable = mo ? catalogue.ParseMo(tail.Rest()) : catalogue.ParsePo(tail.Rest());
    QF_FUZZ_CHECK(usable == (catalogue.Size() > 0));
    // Whatever is found replaces a text of the window: it is never invalid UTF-8.
    if (const std::string* t = catalogue.Find(key, english)) QF_FUZZ_CHECK(IsValidUtf8(*t));
}

} // namespace qf::fuzz
