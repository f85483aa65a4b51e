// Replies per second through the whole game-server client, against the
// socket limit.
//
// pipelined_replies/<body bytes>: one request is answered with 1000 plain
// replies of that body size in one write. Both sides are fed by the same
// kind of writer thread: it reads one request frame and writes the very same
// prepared bytes back. Ours: the client sends its request, reads the replies
// on its I/O thread, cuts and decodes them, queues them as out-events, and
// the connection component delivers each to the script caller at the fixed
// step as ("OnNetPacket", event, call id, body), where the caller checks the
// body's size. The frame loop runs on a manual clock that advances one fixed
// step per frame, so the step rate never caps the rate. The limit: a
// blocking socket writes a request frame of the same size and reads the
// replies' bytes in reads of the client's size (1 MiB), doing nothing else.
// So the two differ only in the client's side of the socket.
//
// "throughput_ratio" is raw time / our time; "limit" is the lowest it may be.
// "allocs_per_reply" counts heap allocations of every thread while ours runs,
// divided by the replies; it includes the frame loop's own allocations in the
// frames that wait for bytes and deliver nothing (see "steps_per_request"),
// so it is not the reply path's alone. A frame that delivered nothing yields
// the processor and the next frame follows at once: the main loop never
// sleeps where the blocking read would have returned.
#include <benchmark/benchmark.h>

// A standard header before the first asio header (see net/io_thread.hpp).
#include <cstdlib>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/ratio_bench.hpp"
#include "net/aes_helper.hpp"
#include "net/client_mina_app.hpp"
#include "net/event_queue.hpp"
#include "net/io_thread.hpp"
#include "net/mina_client.hpp"
#include "net/reply_cutter.hpp"
#include "net/request_encoder.hpp"
#include "runtime/app/log.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"

namespace {

using namespace pc;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using net::Bytes;

// A key for benchmarks only; it keys nothing real.
constexpr std::string_view kBenchKey = "BENCH-ONLY-KEY16";
constexpr std::size_t kReplies = 1000;
constexpr std::int16_t kEvent = 1;
constexpr std::size_t kRequestBody = 16;
constexpr auto kGiveUp = std::chrono::seconds(30);

// A body without trailing zeros, so nothing is cut on delivery.
Bytes body(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>('a' + i % 26);
    return b;
}

// The bytes written for one request: the same frames, back to back.
Bytes replyStream(std::size_t bodySize, net::AESHelper& cipher) {
    const net::CodecResult frame =
        net::encodeReply(kEvent, 1, body(bodySize), false, false, cipher);
    if (!frame)
        throw std::runtime_error(frame.error);
    Bytes out;
    for (std::size_t i = 0; i < kReplies; ++i)
        out.insert(out.end(), frame.data.begin(), frame.data.end());
    return out;
}

// The writer both sides talk to: one connection, and for every request frame
// read from it the prepared stream written back.
class Feeder {
  public:
    explicit Feeder(const Bytes& stream)
        : m_stream(stream),
          m_acceptor(m_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
          m_socket(m_io) {
        m_thread = std::thread([this] { serve(); });
    }
    // The peer has closed its end by now, which ends the writer; a writer
    // still waiting for its peer is woken by a connection that closes at once.
    ~Feeder() {
        {
            asio::io_context io;
            tcp::socket poke(io);
            std::error_code ignored;
            poke.connect(m_acceptor.local_endpoint(), ignored);
        }
        m_thread.join();
    }
    int port() const { return m_acceptor.local_endpoint().port(); }

  private:
    void serve() {
        std::error_code ec;
        m_acceptor.accept(m_socket, ec);
        if (ec)
            return;
        m_socket.set_option(tcp::no_delay(true), ec);
        std::array<std::uint8_t, net::kRequestHeadSize> head{};
        Bytes requestBody;
        for (;;) {
            if (asio::read(m_socket, asio::buffer(head), ec) != head.size())
                return;
            const auto h = net::RequestHeader::read(head);
            requestBody.resize(static_cast<std::size_t>(std::max(h.bodyLength, 0)));
            if (asio::read(m_socket, asio::buffer(requestBody), ec) != requestBody.size())
                return;
            asio::write(m_socket, asio::buffer(m_stream), ec);
            if (ec)
                return;
        }
    }

    const Bytes& m_stream;
    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    tcp::socket m_socket;
    std::thread m_thread;
};

// The whole client on a frame loop, connected to its feeder.
class ClientRig {
  public:
    ClientRig(std::size_t bodySize, const Bytes& stream)
        : m_bodySize(bodySize), m_feeder(stream), m_loop(m_scene, m_clock) {
        net::MinaClient::setApp(nullptr);
        net::clientMinaApp::setClientOptions({&m_io, &m_queue, &m_cipher, {}});
        net::clientMinaApp::setScriptCall(
            [this](std::string_view, std::string_view, std::span<const bind::Value> args) {
                if (args.size() == 4) {
                    if (args[3].asString().size() != m_bodySize)
                        throw std::runtime_error("a reply body arrived cut or grown");
                    ++m_delivered;
                } else if (args.size() == 2 && args[1].asBool()) {
                    m_connected = true;
                }
            });
        m_scene.createObject("Net").addComponent<net::clientMinaApp>();
        m_clock.setAdvancePerFrame(loop::Time::kFixedDeltaTime);
        m_loop.frame();  // creates the client
        m_client = net::MinaClient::app();
        m_client->ConnectServer("127.0.0.1", m_feeder.port());
        runUntil([&] { return m_connected; });
    }
    ~ClientRig() {
        m_scene.destroyAll();
        net::clientMinaApp::setScriptCall({});
        net::clientMinaApp::setClientOptions({});
        net::MinaClient::setApp(nullptr);
        m_client.reset();
        m_io.stop();
    }

    // One request, then frames until all its replies reached the scripts.
    void roundTrip() {
        const std::size_t target = m_delivered + kReplies;
        if (m_client->SendClientCall(kEvent, m_request, false, false) < 0)
            throw std::runtime_error("the client is not connected");
        runUntil([&] { return m_delivered >= target; });
    }
    std::uint64_t frames() const { return m_loop.time().frameCount(); }

  private:
    template <class F>
    void runUntil(F done) {
        const auto end = Clock::now() + kGiveUp;
        while (!done()) {
            if (Clock::now() > end)
                throw std::runtime_error("replies did not arrive");
            // A frame that delivered nothing gives the processor away, as a
            // blocking read waiting for its bytes does.
            const std::size_t before = m_delivered;
            m_loop.frame();
            if (m_delivered == before)
                std::this_thread::yield();
        }
    }

    std::size_t m_bodySize;
    Feeder m_feeder;
    net::IoThread m_io;
    net::EventQueue m_queue;
    net::AESHelper m_cipher{kBenchKey};
    scene::Scene m_scene;
    loop::ManualClock m_clock;
    loop::FrameLoop m_loop;
    std::shared_ptr<net::MinaClient> m_client;
    const Bytes m_request = body(kRequestBody);
    std::size_t m_delivered = 0;
    bool m_connected = false;
};

// The limit: a blocking loopback socket and nothing else.
class RawPair {
  public:
    explicit RawPair(const Bytes& stream, net::AESHelper& cipher)
        : m_size(stream.size()), m_feeder(stream), m_socket(m_io), m_buffer(1 << 20) {
        m_socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(),
                                       static_cast<std::uint16_t>(m_feeder.port())));
        m_socket.set_option(tcp::no_delay(true));
        net::RequestEncoder encoder(cipher);
        m_request = encoder.clientCall(kEvent, body(kRequestBody), false, false).frame;
    }
    ~RawPair() {
        std::error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
    }

    void roundTrip() {
        asio::write(m_socket, asio::buffer(m_request));
        std::size_t got = 0;
        while (got < m_size)
            got += m_socket.read_some(asio::buffer(m_buffer));
        benchmark::DoNotOptimize(m_buffer.data());
    }

  private:
    std::size_t m_size;
    Feeder m_feeder;
    asio::io_context m_io;
    tcp::socket m_socket;
    Bytes m_request;
    std::vector<std::uint8_t> m_buffer;
};

void BM_PipelinedReplies(benchmark::State& st) {
    app::Log::setLevel(app::LogLevel::Warning);
    const auto bodySize = static_cast<std::size_t>(st.range(0));
    const double limit = bodySize <= 64 ? 0.5 : 0.6;
    net::AESHelper cipher(kBenchKey);
    const Bytes stream = replyStream(bodySize, cipher);
    ClientRig ours(bodySize, stream);
    RawPair raw(stream, cipher);
    // A few warm-up rounds each: first-touch allocations are not what is
    // measured.
    for (int i = 0; i < 3; ++i) {
        ours.roundTrip();
        raw.roundTrip();
    }
    const std::uint64_t framesBefore = ours.frames();

    double rawNs = 0;
    double oursNs = 0;
    long allocs = 0;
    for (auto _ : st) {
        auto t0 = Clock::now();
        raw.roundTrip();
        auto t1 = Clock::now();
        const long before = bench::g_allocations.load(std::memory_order_relaxed);
        ours.roundTrip();
        allocs += bench::g_allocations.load(std::memory_order_relaxed) - before;
        auto t2 = Clock::now();
        rawNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        oursNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    const auto n = static_cast<double>(st.iterations());
    const double replies = n * static_cast<double>(kReplies);
    st.counters["ours_replies_per_s"] = replies / (oursNs / 1e9);
    st.counters["raw_replies_per_s"] = replies / (rawNs / 1e9);
    st.counters["throughput_ratio"] = rawNs / oursNs;
    st.counters["limit"] = limit;
    st.counters["allocs_per_reply"] = static_cast<double>(allocs) / replies;
    st.counters["steps_per_request"] = static_cast<double>(ours.frames() - framesBefore) / n;
    st.SetItemsProcessed(static_cast<std::int64_t>(replies));
}

BENCHMARK(BM_PipelinedReplies)
    ->Name("pipelined_replies")
    ->Arg(64)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
