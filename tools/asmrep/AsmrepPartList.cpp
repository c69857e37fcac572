#include "AsmrepPartList.h"

#include <algorithm>
#include <fstream>
#include <iterator>

std::vector<std::vector<std::size_t>> AsmrepPartLists(std::size_t parts, int jobs)
{
    const std::size_t wanted = static_cast<std::size_t>(std::max(1, jobs)) * 4;
    const std::size_t perList = std::min<std::size_t>(64, std::max<std::size_t>(1, (parts + wanted - 1) / wanted));
    std::vector<std::vector<std::size_t>> lists;
    for (std::size_t k = 0; k < parts; ++k) {
        if (lists.empty() || lists.back().size() == perList) {
            lists.emplace_back();
        }
        lists.back().push_back(k);
    }
    return lists;
}

std::string AsmrepPartListText(const std::vector<std::pair<std::string, std::string>>& parts)
{
    std::string text;
    for (const std::pair<std::string, std::string>& part : parts) {
        for (const std::string* field : {&part.first, &part.second}) {
            text += std::to_string(field->size()) + ":" + *field;
        }
    }
    return text;
}

bool AsmrepReadPartList(const std::string& text, std::vector<std::pair<std::string, std::string>>& parts)
{
    std::size_t at = 0;
    auto field = [&text, &at](std::string& value) {
        const std::size_t colon = text.find(':', at);
        if (colon == std::string::npos || colon == at || colon - at > 12) {
            return false;
        }
        std::size_t length = 0;
        for (std::size_t k = at; k < colon; ++k) {
            if (text[k] < '0' || text[k] > '9') {
                return false;
            }
            length = length * 10 + static_cast<std::size_t>(text[k] - '0');
        }
        if (text.size() - (colon + 1) < length) {
            return false;
        }
        value.assign(text, colon + 1, length);
        at = colon + 1 + length;
        return true;
    };
    while (at < text.size()) {
        std::pair<std::string, std::string> part;
        if (!field(part.first) || !field(part.second)) {
            return false;
        }
        parts.push_back(std::move(part));
    }
    return true;
}

std::vector<bool> AsmrepWrittenOf(const std::string& file, std::size_t parts)
{
    std::vector<bool> written(parts, false);
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) {
        return written;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t number = 0;
    bool digits = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            number = number * 10 + static_cast<std::size_t>(c - '0');
            digits = true;
        } else {
            if (c == '\n' && digits && number < parts) {
                written[number] = true;
            }
            number = 0;
            digits = false;
        }
    }
    return written;
}
