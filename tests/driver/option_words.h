#pragma once
// An option list as plain strings, for comparing with expected words.

#include <sstream>
#include <string>
#include <vector>

#include "driver/batch_parameter.h"

namespace kvtest {

inline std::vector<std::string> OptionWords(const KvOptionList& list) {
    std::vector<std::string> out;
    for (const KvString& w : list) out.emplace_back(w.GetText());
    return out;
}

// The words of a text split at white space.
inline std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream s(text);
    for (std::string w; s >> w;) words.push_back(w);
    return words;
}

}  // namespace kvtest
