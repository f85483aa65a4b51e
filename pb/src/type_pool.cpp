/*
 * Turns serialized protobuf descriptor sets into lookup tables of message and enum types that
 * outlive the protobuf library's own descriptors. Loading merges the new files with those already
 * held, builds them all in a temporary descriptor pool so that the library validates them, copies
 * what is needed into MessageType and EnumType objects, and then numbers the field and enum value
 * names. The object's members are replaced only at the end, so a rejected set leaves the earlier
 * types in place. Lookups then read these tables by type name, field number or enum number.
 */
#include "pb/type_pool.hpp"

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace pc::pb {

namespace gp = google::protobuf;

namespace {

// Field numbers below this are found by direct index; larger ones by search.
constexpr std::uint32_t kDenseNumbers = 256;

// Gathers what the descriptor pool reports while building a file into one string, since a single
// bad file can produce several errors. load returns this string as its result.
class ErrorText : public gp::DescriptorPool::ErrorCollector {
  public:
    void AddError(const std::string& filename, const std::string& element, const gp::Message*,
                  ErrorLocation, const std::string& message) override {
        if (!text.empty())
            text += "; ";
        // With an element this reads "a.proto: pkg.M: message"; with an empty one the middle part
        // and its colon drop out.
        text += fmt::format("{}: {}{}{}", filename, element, element.empty() ? "" : ": ", message);
    }
    std::string text;
};

// Gives the wire type of a single element. A packed repeated int32 still yields Varint here,
// although a packed run travels as one length-delimited block; Field keeps packed separately for
// that reason. The default branch takes the integer kinds that are not fixed width, bool and enum.
WireType wireOf(gp::FieldDescriptor::Type type) {
    switch (type) {
        case gp::FieldDescriptor::TYPE_DOUBLE:
        case gp::FieldDescriptor::TYPE_FIXED64:
        case gp::FieldDescriptor::TYPE_SFIXED64:
            return WireType::Fixed64;
        case gp::FieldDescriptor::TYPE_FLOAT:
        case gp::FieldDescriptor::TYPE_FIXED32:
        case gp::FieldDescriptor::TYPE_SFIXED32:
            return WireType::Fixed32;
        case gp::FieldDescriptor::TYPE_STRING:
        case gp::FieldDescriptor::TYPE_BYTES:
        case gp::FieldDescriptor::TYPE_MESSAGE:
            return WireType::Length;
        case gp::FieldDescriptor::TYPE_GROUP:
            return WireType::StartGroup;
        default:
            return WireType::Varint;
    }
}

// Only the member that fits the field's C++ type is set; the others keep their initial state.
// Signed and unsigned integers go to different members, so a reader must pick by the field's kind.
// Message fields have no default and return an untouched FieldDefault.
FieldDefault defaultOf(const gp::FieldDescriptor& f) {
    FieldDefault d;
    switch (f.cpp_type()) {
        case gp::FieldDescriptor::CPPTYPE_INT32:
            d.integer = f.default_value_int32();
            break;
        case gp::FieldDescriptor::CPPTYPE_INT64:
            d.integer = f.default_value_int64();
            break;
        case gp::FieldDescriptor::CPPTYPE_UINT32:
            d.unsignedInteger = f.default_value_uint32();
            break;
        case gp::FieldDescriptor::CPPTYPE_UINT64:
            d.unsignedInteger = f.default_value_uint64();
            break;
        case gp::FieldDescriptor::CPPTYPE_DOUBLE:
            d.real = f.default_value_double();
            break;
        case gp::FieldDescriptor::CPPTYPE_FLOAT:
            d.real = f.default_value_float();
            break;
        case gp::FieldDescriptor::CPPTYPE_BOOL:
            d.boolean = f.default_value_bool();
            break;
        case gp::FieldDescriptor::CPPTYPE_ENUM:
            // An enum default fills both the number and the name, so either form can be shown
            // without another lookup.
            if (const gp::EnumValueDescriptor* v = f.default_value_enum()) {
                d.integer = v->number();
                d.text = v->name();
            }
            break;
        case gp::FieldDescriptor::CPPTYPE_STRING:
            d.text = f.default_value_string();
            break;
        default:
            break;
    }
    return d;
}

}  // namespace

// The descriptor protos of every loaded file, by name, in load order.
struct TypePool::Files {
    std::vector<std::pair<std::string, std::string>> files;  // name, serialized proto
};

const Field* MessageType::find(std::uint32_t number) const {
    // byNumber holds positions in fields plus one, leaving 0 for "no such field". With fields 1
    // and 3 it is {0, 1, 0, 2}: number 3 gives fields[1], number 2 gives null, and number 7 lies
    // past the end and falls through to the search.
    if (number < byNumber.size()) {
        const std::uint16_t i = byNumber[number];
        return i ? &fields[i - 1] : nullptr;
    }
    // The binary search needs fields sorted by ascending number, which load ensures before it
    // fills them.
    auto it = std::lower_bound(fields.begin(), fields.end(), number,
                               [](const Field& f, std::uint32_t n) { return f.number < n; });
    return it != fields.end() && it->number == number ? &*it : nullptr;
}

// Returns the one-based position of the value's name in the pool's name list, or 0 if the number
// is not defined. Small non-negative numbers are read from denseSlots, where gaps hold 0; negative
// and larger ones come from the map.
std::uint32_t EnumType::slotOf(std::int32_t value) const {
    if (value >= 0 && static_cast<std::size_t>(value) < denseSlots.size())
        return denseSlots[static_cast<std::size_t>(value)];
    auto it = slots.find(value);
    return it == slots.end() ? 0 : it->second;
}

// A linear scan, as fields are ordered by number and not by name.
const Field* MessageType::findByName(std::string_view name) const {
    for (const Field& f : fields)
        if (f.name == name)
            return &f;
    return nullptr;
}

TypePool::TypePool() : m_files(std::make_unique<Files>()) {}
TypePool::~TypePool() = default;

// Destroys every type, so MessageType, EnumType and Field pointers handed out earlier become
// invalid.
void TypePool::clear() {
    m_files->files.clear();
    m_messages.clear();
    m_enums.clear();
    m_names.clear();
}

// Returns an empty string on success and an error text otherwise. Success replaces all types,
// including those from earlier loads, so pointers and name slots obtained before the call must be
// fetched again. An empty input parses as a set with no files and still rebuilds the tables.
std::string TypePool::load(std::span<const std::uint8_t> descriptorSet) {
    gp::FileDescriptorSet set;
    // ParseFromArray takes its length as an int, so a larger size has to be turned away before the
    // cast.
    if (descriptorSet.size() > static_cast<std::size_t>(INT32_MAX) ||
        !set.ParseFromArray(descriptorSet.data(), static_cast<int>(descriptorSet.size())))
        return "not a serialized file descriptor set";

    // The whole new list of files: the loaded ones, then the new ones that
    // are not loaded yet; a file loaded before must come back unchanged.
    std::vector<std::pair<std::string, std::string>> files = m_files->files;
    // Maps a file name to its position in files. New files are entered as they are accepted, so a
    // repeat within the same set is compared just like a repeat of an earlier load.
    std::map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < files.size(); ++i)
        index.emplace(files[i].first, i);
    for (const gp::FileDescriptorProto& file : set.file()) {
        // The file is serialized again from its parsed form, so both sides of the comparison below
        // come from the same serializer.
        std::string bytes;
        if (!file.SerializeToString(&bytes))
            return fmt::format("{}: cannot be read back", file.name());
        auto it = index.find(file.name());
        if (it != index.end()) {
            if (files[it->second].second != bytes)
                return fmt::format("{}: defined twice differently", file.name());
            continue;
        }
        index.emplace(file.name(), files.size());
        files.emplace_back(file.name(), std::move(bytes));
    }

    // Build every file after its imports, into a fresh pool.
    gp::DescriptorPool pool;
    ErrorText errors;
    std::set<std::string> built;
    // Names are never removed from this set. One that is in building but not in built is still
    // waiting for its imports, which means the chain has come back to it.
    std::set<std::string> building;
    std::function<bool(const std::string&, const std::string&)> build =
        [&](const std::string& name, const std::string& importer) -> bool {
        // This test must precede the insertion into building, or a file imported by two others
        // would be taken for a cycle.
        if (built.count(name))
            return true;
        auto it = index.find(name);
        if (it == index.end()) {
            errors.text = fmt::format("{}: import \"{}\" is missing from the set", importer, name);
            return false;
        }
        // If a imports b and b imports a, the calls run build(a, a), build(b, a), build(a, b); the
        // third finds a already in building and reports that a imports itself through "b".
        if (!building.insert(name).second) {
            errors.text = fmt::format("{}: imports itself through \"{}\"", name, importer);
            return false;
        }
        gp::FileDescriptorProto proto;
        if (!proto.ParseFromString(files[it->second].second)) {
            errors.text = fmt::format("{}: cannot be read back", name);
            return false;
        }
        // The pool resolves imports against files it already holds, so dependencies go in first,
        // whatever their order in the set.
        for (const std::string& dependency : proto.dependency())
            if (!build(dependency, name))
                return false;
        if (!pool.BuildFileCollectingErrors(proto, &errors)) {
            // Keeps a failure from returning an empty string, which callers would read as success.
            if (errors.text.empty())
                errors.text = fmt::format("{}: refused", name);
            return false;
        }
        built.insert(name);
        return true;
    };
    for (const auto& [name, bytes] : files)
        if (!build(name, name))
            return errors.text;

    // Our own tables, made from the new pool: first every type by name, then
    // the fields, which point at other types.
    std::unordered_map<std::string, std::unique_ptr<MessageType>> messages;
    std::unordered_map<std::string, std::unique_ptr<EnumType>> enums;
    // These pointers belong to the local pool and die with it when load returns, so whatever is
    // kept must be copied into our own types.
    std::vector<const gp::Descriptor*> descriptors;
    std::function<void(const gp::EnumDescriptor&)> addEnum = [&](const gp::EnumDescriptor& e) {
        auto t = std::make_unique<EnumType>();
        t->fullName = e.full_name();
        for (int i = 0; i < e.value_count(); ++i) {
            const gp::EnumValueDescriptor& v = *e.value(i);
            t->values.emplace_back(v.number(), v.name());
            t->byName.emplace(v.name(), v.number());
            // emplace ignores a number already present, so when several names share a number the
            // first declared one stays. The slot numbering below relies on this.
            t->byValue.emplace(v.number(), v.name());
        }
        enums.emplace(t->fullName, std::move(t));
    };
    std::function<void(const gp::Descriptor&)> addMessage = [&](const gp::Descriptor& d) {
        auto t = std::make_unique<MessageType>();
        t->fullName = d.full_name();
        t->mapEntry = d.options().map_entry();
        messages.emplace(t->fullName, std::move(t));
        descriptors.push_back(&d);
        // Nested types are registered too, including the entry types that protobuf generates for
        // map fields, so field types can be found by full name in the second pass.
        for (int i = 0; i < d.nested_type_count(); ++i)
            addMessage(*d.nested_type(i));
        for (int i = 0; i < d.enum_type_count(); ++i)
            addEnum(*d.enum_type(i));
    };
    for (const auto& [name, bytes] : files) {
        const gp::FileDescriptor* file = pool.FindFileByName(name);
        for (int i = 0; i < file->message_type_count(); ++i)
            addMessage(*file->message_type(i));
        for (int i = 0; i < file->enum_type_count(); ++i)
            addEnum(*file->enum_type(i));
    }
    for (const gp::Descriptor* d : descriptors) {
        MessageType& t = *messages.at(d->full_name());
        std::vector<const gp::FieldDescriptor*> sorted;
        for (int i = 0; i < d->field_count(); ++i)
            sorted.push_back(d->field(i));
        // Descriptors list fields in declaration order; both the search in find and the use of the
        // last field as the highest number need them by number.
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto* a, const auto* b) { return a->number() < b->number(); });
        t.fields.reserve(sorted.size());
        for (const gp::FieldDescriptor* fd : sorted) {
            Field f;
            f.name = fd->name();
            f.number = static_cast<std::uint32_t>(fd->number());
            // The cast keeps the numeric value, so FieldKind must number its kinds as protobuf's
            // field types do.
            f.kind = static_cast<FieldKind>(fd->type());
            f.wire = wireOf(fd->type());
            f.repeated = fd->is_repeated();
            f.packed = fd->is_packed();
            f.packable = fd->is_packable();
            f.presence = fd->has_presence();
            f.map = fd->is_map();
            // The target is already in the table, as all types of all files, imports included,
            // were added first. The pointer stays good when the map is moved, because each type
            // sits in its own allocation.
            if (fd->message_type())
                f.message = messages.at(fd->message_type()->full_name()).get();
            if (fd->enum_type())
                f.enumType = enums.at(fd->enum_type()->full_name()).get();
            f.defaultValue = defaultOf(*fd);
            t.fields.push_back(std::move(f));
        }
        // Real oneofs only: a proto3 optional field's own oneof is presence.
        for (int i = 0; i < d->real_oneof_decl_count(); ++i) {
            const gp::OneofDescriptor& o = *d->oneof_decl(i);
            std::vector<const Field*> members;
            for (int j = 0; j < o.field_count(); ++j) {
                for (Field& f : t.fields) {
                    if (f.number == static_cast<std::uint32_t>(o.field(j)->number())) {
                        f.oneof = static_cast<int>(t.oneofs.size());
                        // Points into t.fields, which is complete by now; adding or reordering
                        // fields after this would leave the oneofs dangling.
                        members.push_back(&f);
                    }
                }
            }
            t.oneofs.push_back(std::move(members));
        }
        // Sizes the table to the highest number, capped at kDenseNumbers. Fields 1, 2 and 300 give
        // 256 entries with the first two in use, and 300 is left to the search. A message without
        // fields gets one zero entry.
        const std::uint32_t top = t.fields.empty() ? 0 : t.fields.back().number;
        t.byNumber.assign(std::min(top + 1, kDenseNumbers), 0);
        for (std::size_t i = 0; i < t.fields.size(); ++i)
            if (t.fields[i].number < kDenseNumbers)
                t.byNumber[t.fields[i].number] = static_cast<std::uint16_t>(i + 1);
    }

    // Number every name once the tables stand (the strings do not move).
    std::vector<std::string_view> names;
    // A slot is the name's position plus one, hence the push before taking the size. The order
    // follows the hash maps, so slots are meaningful only together with the name list of the same
    // load.
    for (auto& [name, t] : messages) {
        for (Field& f : t->fields) {
            names.push_back(f.name);
            f.slot = static_cast<std::uint32_t>(names.size());
        }
    }
    constexpr std::int32_t kDenseEnum = 64;
    for (auto& [name, e] : enums) {
        for (const auto& [number, valueName] : e->values) {
            names.push_back(valueName);
            const auto slot = static_cast<std::uint32_t>(names.size());
            // Runs for aliases as well, keeping nameSlots parallel to values.
            e->nameSlots.push_back(slot);
            if (e->byValue.at(number) != valueName || e->slotOf(number))
                continue;  // an alias: the number shows as its first name
            // With A = 0, B = 1, C = 1 and D = 100, A and B land in denseSlots, C gets only its
            // own name slot, and D goes to the map.
            if (number >= 0 && number < kDenseEnum) {
                if (e->denseSlots.size() <= static_cast<std::size_t>(number))
                    e->denseSlots.resize(static_cast<std::size_t>(number) + 1, 0);
                e->denseSlots[static_cast<std::size_t>(number)] = slot;
            } else {
                e->slots.emplace(number, slot);
            }
        }
    }

    // Nothing before this point touches the members, so each earlier error return leaves the pool
    // as it was. The views in names stay valid because moving the maps does not move the types
    // that own the strings.
    m_files->files = std::move(files);
    m_messages = std::move(messages);
    m_enums = std::move(enums);
    m_names = std::move(names);
    return {};
}

namespace {
// Descriptor protos write fully qualified type names with a leading dot, as in ".pkg.M", while the
// tables use "pkg.M"; this lets lookups accept both. One dot at most is removed.
std::string_view bare(std::string_view name) {
    if (!name.empty() && name.front() == '.')
        name.remove_prefix(1);
    return name;
}
}  // namespace

const MessageType* TypePool::message(std::string_view name) const {
    auto it = m_messages.find(std::string(bare(name)));
    return it == m_messages.end() ? nullptr : it->second.get();
}

const EnumType* TypePool::enumType(std::string_view name) const {
    auto it = m_enums.find(std::string(bare(name)));
    return it == m_enums.end() ? nullptr : it->second.get();
}

// The order is that of the hash map and may differ between loads; typeNames is the sorted listing.
std::vector<const MessageType*> TypePool::messageTypes() const {
    std::vector<const MessageType*> out;
    out.reserve(m_messages.size());
    for (const auto& [name, t] : m_messages)
        out.push_back(t.get());
    return out;
}

// The flag is true for a message and false for an enum. Sorting by name mixes the two kinds and
// makes the result independent of hash order.
std::vector<std::pair<std::string, bool>> TypePool::typeNames() const {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& [name, t] : m_messages)
        out.emplace_back(name, true);
    for (const auto& [name, t] : m_enums)
        out.emplace_back(name, false);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace pc::pb
