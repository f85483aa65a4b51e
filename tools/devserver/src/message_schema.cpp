#include "devserver/message_schema.hpp"

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/util/json_util.h>

#include <fstream>
#include <iterator>
#include <mutex>

namespace pc::devserver {

namespace gp = google::protobuf;

struct MessageSchema::Impl {
    gp::DescriptorPool pool;
    // The factory builds its prototypes lazily; connections run on one
    // thread, tests may call from others.
    mutable std::mutex lock;
    mutable gp::DynamicMessageFactory factory{&pool};

    std::unique_ptr<gp::Message> make(std::string_view type, std::string& why) const {
        const gp::Descriptor* d = pool.FindMessageTypeByName(std::string(type));
        if (!d) {
            why = fmt::format("no message type \"{}\" in the schema", type);
            return nullptr;
        }
        std::lock_guard l(lock);
        return std::unique_ptr<gp::Message>(factory.GetPrototype(d)->New());
    }
};

namespace {

class Collector : public gp::DescriptorPool::ErrorCollector {
  public:
    void AddError(const std::string& file, const std::string& element, const gp::Message*,
                  ErrorLocation, const std::string& message) override {
        if (text.empty())
            text = fmt::format("{}: {}: {}", file, element, message);
    }
    std::string text;
};

}  // namespace

MessageSchema::MessageSchema() : m_impl(std::make_unique<Impl>()) {}
MessageSchema::~MessageSchema() = default;

std::string MessageSchema::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return fmt::format("{}: cannot be read", file.string());
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    return parse(bytes, file.string());
}

std::string MessageSchema::parse(std::span<const std::uint8_t> bytes, std::string_view source) {
    gp::FileDescriptorSet set;
    if (!set.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
        return fmt::format("{}: not a serialized file descriptor set", source);
    // protoc writes every file after its imports.
    for (const gp::FileDescriptorProto& file : set.file()) {
        Collector errors;
        if (!m_impl->pool.BuildFileCollectingErrors(file, &errors))
            return fmt::format("{}: {}", source, errors.text);
    }
    return {};
}

std::string MessageSchema::encode(std::string_view type, const nlohmann::json& body,
                                  std::vector<std::uint8_t>& out) const {
    std::string why;
    std::unique_ptr<gp::Message> m = m_impl->make(type, why);
    if (!m)
        return why;
    const std::string text = body.is_null() ? "{}" : body.dump();
    if (auto st = gp::util::JsonStringToMessage(text, m.get()); !st.ok())
        return fmt::format("not a {}: {}", type, st.ToString());
    std::string bytes;
    if (!m->SerializeToString(&bytes))
        return fmt::format("{} cannot be written", type);
    out.assign(bytes.begin(), bytes.end());
    return {};
}

std::string MessageSchema::decode(std::string_view type, std::span<const std::uint8_t> bytes,
                                  std::string& json) const {
    std::string why;
    std::unique_ptr<gp::Message> m = m_impl->make(type, why);
    if (!m)
        return why;
    if (!m->ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
        return fmt::format("{} bytes are not a {}", bytes.size(), type);
    gp::util::JsonPrintOptions options;
    options.preserve_proto_field_names = true;
    json.clear();
    if (auto st = gp::util::MessageToJsonString(*m, &json, options); !st.ok())
        return st.ToString();
    return {};
}

}  // namespace pc::devserver
