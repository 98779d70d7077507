// The English defaults of the tool's texts and the table through which a catalogue replaces them.
#include "ui/Strings.h"

namespace qf {

#define QF_DEFINE_RESOURCE_STRING(name, english) std::string name = english;
QF_RESOURCE_STRINGS(QF_DEFINE_RESOURCE_STRING)
#undef QF_DEFINE_RESOURCE_STRING

#define QF_TABLE_RESOURCE_STRING(name, english) TResourceString{#name, &name, english},
const std::array<TResourceString, ResourceStringCount> ResourceStrings{
    {QF_RESOURCE_STRINGS(QF_TABLE_RESOURCE_STRING)}};
#undef QF_TABLE_RESOURCE_STRING

void ResetResourceStrings() {
    for (const TResourceString& s : ResourceStrings)
        *s.Value = s.English;
}

} // namespace qf
