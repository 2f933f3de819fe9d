#pragma once
// ASCII white space as the modules' texts use it: codes 9 to 13, 28 to 31 and the space.

#include <string>
#include <string_view>

inline bool is_ascii_whitespace(unsigned char c)
{
    return (c >= 9 && c <= 13) || (c >= 28 && c <= 32);
}

// `text` without leading and trailing ASCII white space.
inline std::string strip_ascii_whitespace(std::string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && is_ascii_whitespace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && is_ascii_whitespace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return std::string(text.substr(begin, end - begin));
}
