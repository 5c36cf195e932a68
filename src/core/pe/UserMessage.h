#pragma once

#include <string>

namespace twinscope {

enum class MessageIcon { None, Information, Warning, Error };

// A modal message the front end must show: core decides the words, the front end shows them.
struct UserMessage {
    std::string title;
    std::string text;
    MessageIcon icon = MessageIcon::Warning;
    friend bool operator==(const UserMessage&, const UserMessage&) = default;
};

} // namespace twinscope
