#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pc::pb {

struct MessageType;
struct EnumType;

/// The scalar kinds of a field, numbered as on the descriptor.
enum class FieldKind : std::uint8_t {
    Double = 1,
    Float = 2,
    Int64 = 3,
    UInt64 = 4,
    Int32 = 5,
    Fixed64 = 6,
    Fixed32 = 7,
    Bool = 8,
    String = 9,
    Group = 10,
    Message = 11,
    Bytes = 12,
    UInt32 = 13,
    Enum = 14,
    SFixed32 = 15,
    SFixed64 = 16,
    SInt32 = 17,
    SInt64 = 18,
};

/// Wire types of the encoding.
enum class WireType : std::uint8_t {
    Varint = 0,
    Fixed64 = 1,
    Length = 2,
    StartGroup = 3,
    EndGroup = 4,
    Fixed32 = 5,
};

/// A field's default value (proto2 defaults, else the kind's zero).
struct FieldDefault {
    std::int64_t integer = 0;
    std::uint64_t unsignedInteger = 0;
    double real = 0.0;
    bool boolean = false;
    std::string text;  // strings and bytes; the enum value's name for enums
};

struct Field {
    std::string name;
    std::uint32_t slot = 0;  // 1-based number of this name in the pool (see TypePool::names)
    std::uint32_t number = 0;
    FieldKind kind = FieldKind::Int32;
    WireType wire = WireType::Varint;  // of one element, unpacked
    bool repeated = false;
    bool packed = false;                   // written packed
    bool packable = false;                 // a repeated numeric kind: read packed or not
    bool presence = true;                  // false: proto3 plain field, zero is not written
    int oneof = -1;                        // index into MessageType::oneofs
    const MessageType* message = nullptr;  // messages, groups and map entries
    const EnumType* enumType = nullptr;
    bool map = false;  // a repeated map entry: key field 1, value field 2
    FieldDefault defaultValue;
};

struct MessageType {
    std::string fullName;       // package-qualified, no leading dot
    std::vector<Field> fields;  // by field number
    std::vector<std::vector<const Field*>> oneofs;
    bool mapEntry = false;
    /// The field of a number, or nullptr.
    const Field* find(std::uint32_t number) const;
    /// The field of a name, or nullptr.
    const Field* findByName(std::string_view name) const;

    // Dense lookup for small field numbers: index + 1, 0 for none.
    std::vector<std::uint16_t> byNumber;
};

struct EnumType {
    std::string fullName;
    std::vector<std::pair<std::int32_t, std::string>> values;  // in declaration order
    std::unordered_map<std::string, std::int32_t> byName;
    std::unordered_map<std::int32_t, std::string> byValue;  // first name of a number
    /// The slot of a number's first name (see TypePool::names), 0 for none.
    std::uint32_t slotOf(std::int32_t value) const;

    std::vector<std::uint32_t> nameSlots;   // the slot of each of `values`' names
    std::vector<std::uint32_t> denseSlots;  // numbers 0..63
    std::unordered_map<std::int32_t, std::uint32_t> slots;
};

/// The message and enum types of the loaded descriptor sets. Each load builds
/// a complete new pool, so a set that fails leaves the pool as it was.
class TypePool {
  public:
    TypePool();
    ~TypePool();
    TypePool(const TypePool&) = delete;
    TypePool& operator=(const TypePool&) = delete;

    /// Adds the files of a serialized descriptor set; "" on success, else the
    /// error and nothing is added. Files already loaded with the same content
    /// are skipped, so loading a set twice is a no-op.
    std::string load(std::span<const std::uint8_t> descriptorSet);
    /// Forgets every type.
    void clear();

    /// A message type by full name ("pkg.Msg" or ".pkg.Msg"), or nullptr.
    const MessageType* message(std::string_view name) const;
    /// An enum type by full name, or nullptr.
    const EnumType* enumType(std::string_view name) const;
    /// Every message type, in no particular order.
    std::vector<const MessageType*> messageTypes() const;
    /// Every type's full name with true for messages, false for enums, sorted.
    std::vector<std::pair<std::string, bool>> typeNames() const;
    /// Every field name and enum value name of the pool by slot: names()[i]
    /// is slot i + 1. A binding keeps them as ready-made strings.
    const std::vector<std::string_view>& names() const { return m_names; }

  private:
    struct Files;
    std::unique_ptr<Files> m_files;
    std::unordered_map<std::string, std::unique_ptr<MessageType>> m_messages;
    std::unordered_map<std::string, std::unique_ptr<EnumType>> m_enums;
    std::vector<std::string_view> m_names;
};

}  // namespace pc::pb
