/*
 * Renders a message as name, body and type lines, writing "null" for an empty body or type.
 */
#include "framework/message.hpp"

namespace pc::framework {

std::string Message::ToString() const {
    std::string text = "Notification Name: " + m_name;
    text += "\nBody:";
    text += m_body.empty() ? std::string("null") : m_body.toString();
    text += "\nType:";
    text += m_type.empty() ? std::string("null") : m_type;
    return text;
}

}  // namespace pc::framework
