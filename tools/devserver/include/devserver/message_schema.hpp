#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pc::devserver {

/// The message types of a serialized descriptor set (what `protoc
/// --descriptor_set_out --include_imports` writes), turning scripted JSON
/// bodies into messages and request bodies into JSON with the library's JSON
/// mapping.
class MessageSchema {
  public:
    MessageSchema();
    ~MessageSchema();
    MessageSchema(const MessageSchema&) = delete;
    MessageSchema& operator=(const MessageSchema&) = delete;

    /// Any thread. Reads the set; "" on success, else one line naming the file.
    std::string load(const std::filesystem::path& file);
    /// The same from bytes already read; `source` names them in messages.
    std::string parse(std::span<const std::uint8_t> bytes, std::string_view source);

    /// Any thread once loaded. The wire bytes of `body` as message `type`;
    /// "" on success, else why not.
    std::string encode(std::string_view type, const nlohmann::json& body,
                       std::vector<std::uint8_t>& out) const;
    /// Any thread once loaded. The JSON text of `bytes` read as `type`; ""
    /// on success, else why not.
    std::string decode(std::string_view type, std::span<const std::uint8_t> bytes,
                       std::string& json) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace pc::devserver
