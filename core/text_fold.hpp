// Letter case folded out of UTF-8 text, for comparisons that ignore it
// (sorting and finding in held results). Covers the scripts whose letters
// have simple one-to-one cases: Latin (with Latin-1 and Extended-A), Greek
// and Cyrillic; other characters are left as they are. Bytes that are not
// UTF-8 are kept as single bytes, so every text folds to something.
#pragma once

#include <string>
#include <string_view>

namespace morvane {

// The lower-case form of one code point, where it has one.
char32_t FoldCase(char32_t c);

// Appends the folded text to out.
void AppendFolded(std::string& out, std::string_view text);

// <0, 0 or >0 as a and b compare once folded, code point by code point.
int CompareFolded(std::string_view a, std::string_view b);

}  // namespace morvane
