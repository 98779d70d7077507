// What the Settings page knows besides its controls: the language list's codes and the saved-field boxes.
#pragma once

#include <array>
#include <string>

namespace qf {

// The codes of the language list's entries, in their order: automatic (the system's language), English,
// German.
extern const std::array<const char*, 3> LanguageCodes;

// The entry of the language list that shows the code; the automatic entry for a code it does not hold.
int LangCodeToIndex(const std::string& Code);

// The five columns of saved-field boxes.
enum TFieldColumn { fcGeneral, fcVideo, fcAudio, fcImage, fcPhoto };

// One saved-field box: its column, its caption id (the index of its box in ChkFields), its caption and the
// [Fields] key it edits.
struct TFieldBox {
    TFieldColumn Column;
    int CaptionId;
    const std::string* Caption;
    const char* Key;
};

// Every box in page order: column by column, each top to bottom.
extern const std::array<TFieldBox, 48> FieldBoxes;

// The caption of the id's box in the current language; "" for an id outside 0 to 47.
std::string FieldCaption(int Id);

// The index in Config.Fields of a [Fields] key; -1 for a key that is not one.
int FieldKeyIndex(const std::string& Key);

} // namespace qf
