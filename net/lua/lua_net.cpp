/*
 * Binds the networking classes to the scripts: each function below describes one native class to a
 * module builder, mostly through small lambdas that adapt script arguments to the native
 * signature. A call goes from the script into a lambda, which checks or converts the arguments,
 * calls the native method and hands back its result. Buffer methods report failure as a status or
 * a read result, and the two `orRaise` helpers turn that into a `bind::ScriptError`. No state is
 * kept here; the objects hold it all. The buffer class has to be bound as well for the manager's
 * functions that take a buffer to be usable.
 */
#include "net/lua/lua_net.hpp"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/byte_buffer.hpp"
#include "net/mina_client.hpp"
#include "net/network_manager.hpp"
#include "runtime/bind/bind.hpp"
#include "runtime/bind/numbers.hpp"

namespace pc::net::lua {
namespace {

using Buffer = std::shared_ptr<ByteBuffer>;

// The span points at the view's own bytes and copies nothing, so it may be used only while the
// view's bytes live. The length comes from `size`, so zero bytes inside the data count like any
// others.
std::span<const std::uint8_t> bytesOf(bind::BytesView v) {
    return {static_cast<const std::uint8_t*>(v.data), v.size};
}

// For calls that give only a status: success returns nothing, failure throws with the call's name
// in front, as in "ByteBuffer.Flush: " and then the status's error.
void orRaise(std::string_view call, const BufferStatus& s) {
    if (!s)
        throw bind::ScriptError(fmt::format("ByteBuffer.{}: {}", call, s.error));
}

// For calls that give a value. `T` is deduced from the read result, so one template serves
// numbers, strings and byte arrays.
template <class T>
T orRaise(std::string_view call, BufferRead<T>&& r) {
    if (!r)
        throw bind::ScriptError(fmt::format("ByteBuffer.{}: {}", call, r.error));
    // `r` has a name and is therefore an lvalue here; without the move a string or byte array
    // would be copied.
    return std::move(r.value);
}

// The scripts pass whole numbers for bytes and shorts; out-of-range values are
// their mistake, not something to wrap silently.
template <class T>
T narrow(std::string_view call, long long v) {
    // The comparison is done in `long long`, before the cast could lose bits. This holds for types
    // whose limits fit in `long long`; with `std::uint64_t` the maximum would turn into -1 and
    // every value would be refused.
    if (v < static_cast<long long>(std::numeric_limits<T>::min()) ||
        v > static_cast<long long>(std::numeric_limits<T>::max()))
        throw bind::ScriptError(fmt::format("ByteBuffer.{}: {} is out of range", call, v));
    return static_cast<T>(v);
}

// Values are move-only, so the argument list is built by moving.
template <class... V>
std::vector<bind::Value> argsOf(V&&... args) {
    // The callers pass named variables, so `V` is an lvalue reference and the moves below empty
    // the caller's own values. They must not be used after this call.
    std::vector<bind::Value> out;
    // One allocation is enough for the whole list. The comma fold then runs left to right, so the
    // script function gets its arguments in the order given.
    out.reserve(sizeof...(V));
    (out.push_back(std::move(args)), ...);
    return out;
}

using CallResults = std::optional<std::vector<bind::Value>>;

// `args` is taken by value because `CallMethod` only views it through a span; the vector stays
// alive until that call returns. A caller passing `{}` gives an empty list.
CallResults callNetwork(NetworkManager& m, std::string_view func, std::vector<bind::Value> args) {
    return m.CallMethod(func, args);
}

}  // namespace

// Integer writes other than `WriteLong` take a `long long` and go through `narrow`, so 300 given
// to `WriteByte` raises an error instead of being stored as 44. `ReadLong` hands back a double,
// which is exact only up to 2^53 in size; larger values may be rounded.
void bindByteBuffer(bind::ModuleBuilder& module) {
    module.beginClass<ByteBuffer>("ByteBuffer")
        .constructor<>()
        .constructor<Bytes>()
        .method("WriteByte",
                [](ByteBuffer& b, long long v) {
                    // `narrow` runs first as an argument, so a refused value leaves the buffer
                    // untouched. Accepted are 0 to 255; -1 is an error.
                    orRaise("WriteByte", b.WriteByte(narrow<std::uint8_t>("WriteByte", v)));
                })
        .method("WriteShort",
                [](ByteBuffer& b, long long v) {
                    // The range is unsigned, 0 to 65535, so a negative short is refused rather
                    // than written as its two's complement.
                    orRaise("WriteShort", b.WriteShort(narrow<std::uint16_t>("WriteShort", v)));
                })
        .method("WriteInt",
                [](ByteBuffer& b, long long v) {
                    // Signed range: 4294967295 is refused, and -1 is the way to write four bytes
                    // with all bits set.
                    orRaise("WriteInt", b.WriteInt(narrow<std::int32_t>("WriteInt", v)));
                })
        .method("WriteLong",
                [](ByteBuffer& b, double v) {
                    // Lua numbers are doubles: whole values below 2^63 pass.
                    if (const bind::IntegerFault fault = bind::integerFault<std::int64_t>(v, true);
                        fault != bind::IntegerFault::None) {
                        // Thrown before anything is written; the text gives both the kind of fault
                        // and the value.
                        throw bind::ScriptError(
                            fmt::format("ByteBuffer.WriteLong: {} ({})", bind::describe(fault), v));
                    }
                    // Reached only for values the check let through. A whole number above 2^53 may
                    // already have been rounded on its way into the double: 9007199254740993
                    // arrives as 9007199254740992.
                    orRaise("WriteLong", b.WriteLong(bind::toInteger<std::int64_t>(v)));
                })
        .method("WriteFloat",
                [](ByteBuffer& b, float v) { orRaise("WriteFloat", b.WriteFloat(v)); })
        .method("WriteDouble",
                [](ByteBuffer& b, double v) { orRaise("WriteDouble", b.WriteDouble(v)); })
        .method("WriteString",
                [](ByteBuffer& b, std::string_view v) { orRaise("WriteString", b.WriteString(v)); })
        .method("WriteBytes",
                [](ByteBuffer& b, bind::BytesView v) {
                    orRaise("WriteBytes", b.WriteBytes(bytesOf(v)));
                })
        .method("WriteBuffer",
                [](ByteBuffer& b, bind::BytesView v) {
                    orRaise("WriteBuffer", b.WriteBuffer(bytesOf(v)));
                })
        .method("ReadByte", [](ByteBuffer& b) { return int{orRaise("ReadByte", b.ReadByte())}; })
        .method("ReadShort", [](ByteBuffer& b) { return int{orRaise("ReadShort", b.ReadShort())}; })
        .method("ReadInt", [](ByteBuffer& b) { return orRaise("ReadInt", b.ReadInt()); })
        .method(
            "ReadLong",
            [](ByteBuffer& b) { return static_cast<double>(orRaise("ReadLong", b.ReadLong())); })
        .method("ReadFloat",
                [](ByteBuffer& b) { return double{orRaise("ReadFloat", b.ReadFloat())}; })
        .method("ReadDouble", [](ByteBuffer& b) { return orRaise("ReadDouble", b.ReadDouble()); })
        .method("ReadString", [](ByteBuffer& b) { return orRaise("ReadString", b.ReadString()); })
        .method("ReadBytes", [](ByteBuffer& b) { return orRaise("ReadBytes", b.ReadBytes()); })
        .method("ReadBuffer", [](ByteBuffer& b) { return orRaise("ReadBuffer", b.ReadBuffer()); })
        .method("ToBytes", [](ByteBuffer& b) { return orRaise("ToBytes", b.ToBytes()); })
        .method("Flush", [](ByteBuffer& b) { orRaise("Flush", b.Flush()); })
        .method("Close", &ByteBuffer::Close)
        .toString([](const ByteBuffer& b) {
            switch (b.mode()) {
                case ByteBuffer::Mode::Write:
                    return std::string("ByteBuffer(write)");
                case ByteBuffer::Mode::Read:
                    return fmt::format("ByteBuffer(read, {} left)", b.remaining());
                case ByteBuffer::Mode::Closed:
                    break;
            }
            // Reached from the `Closed` case. The switch has no default, so compilers that check
            // enum switches can point out a mode added later.
            return std::string("ByteBuffer(closed)");
        });
}

// `CallMethod` is bound as a set of overloads taking the function name and up to three arguments.
// A call with more needs another lambda here, as `argsOf` itself takes any number.
void bindNetworkManager(bind::ModuleBuilder& module) {
    module.beginClass<NetworkManager, framework::Manager>("NetworkManager")
        .method("OnInit", &NetworkManager::OnInit)
        .method("Unload", &NetworkManager::Unload)
        .method(
            "CallMethod",
            [](NetworkManager& m, std::string_view f) { return callNetwork(m, f, {}); },
            [](NetworkManager& m, std::string_view f, bind::Value a) {
                return callNetwork(m, f, argsOf(a));
            },
            [](NetworkManager& m, std::string_view f, bind::Value a, bind::Value b) {
                return callNetwork(m, f, argsOf(a, b));
            },
            [](NetworkManager& m, std::string_view f, bind::Value a, bind::Value b, bind::Value c) {
                return callNetwork(m, f, argsOf(a, b, c));
            })
        .staticFunction("AddEvent",
                        [](int event, Buffer data) {
                            // Refused at the call, where the script can see its mistake, so that
                            // no null buffer enters the queue through this function.
                            if (!data)
                                throw bind::ScriptError("NetworkManager.AddEvent: no buffer");
                            NetworkManager::AddEvent(event, std::move(data));
                        })
        .method("SendConnect", &NetworkManager::SendConnect)
        .method("SendMessage", [](NetworkManager& m, Buffer buffer) {
            // The native method takes a reference, so a null pointer has to be stopped before it
            // is dereferenced below.
            if (!buffer)
                throw bind::ScriptError("NetworkManager.SendMessage: no buffer");
            // The status's error is raised as it stands, without the call name that the buffer
            // methods put in front.
            if (BufferStatus sent = m.SendMessage(*buffer); !sent)
                throw bind::ScriptError(sent.error);
        });
}

// Assigning nil to `app` arrives as an empty optional, which `value_or` turns into the null
// pointer that clears it. The send functions return the client's integer result to the script
// unchanged, so -1 is a return value to test for and not a script error.
void bindMinaClient(bind::ModuleBuilder& mina) {
    using Client = std::shared_ptr<MinaClient>;
    mina.beginClass<MinaClient>("MinaClient")
        .staticFunction("New",
                        []() -> Client {
                            MinaClient::Created made = MinaClient::create();
                            // `Created` tests false when it holds no client; its error text then
                            // becomes the script error.
                            if (!made)
                                throw bind::ScriptError(made.error);
                            return made.client;
                        })
        .staticProperty(
            "app", [] { return MinaClient::app(); },
            [](std::optional<Client> client) { MinaClient::setApp(client.value_or(nullptr)); })
        .method("ConnectServer", &MinaClient::ConnectServer)
        .method("SendClientCall",
                [](MinaClient& c, int event, std::optional<bind::BytesView> body, bool zip,
                   bool encrypt) {
                    // A missing body becomes an empty span and the call still goes ahead, so an
                    // event can be sent without data. The zip variant below treats the same case
                    // differently.
                    return c.SendClientCall(event,
                                            body ? bytesOf(*body) : std::span<const std::uint8_t>{},
                                            zip, encrypt);
                })
        .method("SendClientCallWithZip",
                [](MinaClient& c, int event, std::optional<bind::BytesView> body, bool zip,
                   bool encrypt) {
                    // A missing body is the caller's "nothing to send".
                    if (!body)
                        return -1;
                    // Only a missing body is stopped above; an empty string is still a body and is
                    // passed on.
                    return c.SendClientCallWithZip(event, bytesOf(*body), zip, encrypt);
                })
        .method("SendClienCallByString",
                [](MinaClient& c, int event, std::string_view text, bool zip, bool encrypt) {
                    return c.SendClienCallByString(event, text, zip, encrypt);
                })
        .method("SendClientParamCall",
                [](MinaClient& c, int event, std::string_view text, bool zip, bool encrypt) {
                    return c.SendClientParamCall(event, text, zip, encrypt);
                })
        .method("NetIsConnect", &MinaClient::NetIsConnect)
        .method("Close", &MinaClient::Close)
        .method("reset", &MinaClient::reset)
        .method("OnDisconnected", &MinaClient::OnDisconnected)
        .method("destroy", &MinaClient::destroy)
        .method("installEvents", &MinaClient::installEvents)
        .method("initMinaClient", &MinaClient::initMinaClient)
        .method("OnRegister", &MinaClient::OnRegister)
        .method("OnRemove", &MinaClient::OnRemove)
        .toString([](const MinaClient& c) {
            // A snapshot for display: the I/O thread may change the connection right after the
            // test.
            return std::string(c.NetIsConnect() ? "MinaClient(connected)" : "MinaClient");
        });
}

}  // namespace pc::net::lua
