// Replies per second through the whole game-server client, against the
// socket limit.
//
// pipelined_replies/<body bytes>: one request makes the development server
// (in-process, its own thread) answer with 1000 plain replies of that body
// size in one write. Ours: the client reads them on its I/O thread, cuts and
// decodes them, queues them as out-events, and the connection component
// delivers them to the script caller at the fixed step; the frame loop runs
// on a manual clock that advances one fixed step per frame, so the step rate
// never caps the rate. The limit: a writer thread sends the very same bytes
// over a loopback TCP pair when asked with one byte, and a blocking reader
// takes them in reads of the client's size (1 MiB), doing nothing else.
// "throughput_ratio" is raw time / our time (reported; no limit).
#include <benchmark/benchmark.h>

// A standard header before the first asio header (see net/io_thread.hpp).
#include <cstdlib>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "devserver/server.hpp"
#include "net/aes_helper.hpp"
#include "net/client_mina_app.hpp"
#include "net/event_queue.hpp"
#include "net/io_thread.hpp"
#include "net/mina_client.hpp"
#include "net/reply_cutter.hpp"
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
constexpr auto kGiveUp = std::chrono::seconds(30);

// A body without trailing zeros, so nothing is cut on delivery.
Bytes body(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>('a' + i % 26);
    return b;
}

devserver::ReplyScript script(std::size_t bodySize) {
    devserver::ReplyScript s;
    const Bytes b = body(bodySize);
    std::vector<devserver::GameReply>& replies = s.game[kEvent];
    for (std::size_t i = 0; i < kReplies; ++i) {
        devserver::GameReply r;
        r.body = std::string(b.begin(), b.end());
        replies.push_back(std::move(r));
    }
    return s;
}

// The bytes the server writes for one request: the same frames, back to back.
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

// The whole client on a frame loop, connected to an in-process server.
class ClientRig {
  public:
    explicit ClientRig(std::size_t bodySize) : m_loop(m_scene, m_clock) {
        devserver::ServerOptions o;
        o.script = script(bodySize);
        o.cipherKey = std::string(kBenchKey);
        devserver::Server::Started started = devserver::Server::start(std::move(o));
        if (!started)
            throw std::runtime_error(started.error);
        m_server = std::move(started.server);

        net::MinaClient::setApp(nullptr);
        net::clientMinaApp::setClientOptions({&m_io, &m_queue, &m_cipher, {}});
        net::clientMinaApp::setScriptCall(
            [this](std::string_view, std::string_view, std::span<const bind::Value> args) {
                if (args.size() == 4)
                    ++m_delivered;
                else if (args.size() == 2 && args[1].asBool())
                    m_connected = true;
            });
        m_scene.createObject("Net").addComponent<net::clientMinaApp>();
        m_clock.setAdvancePerFrame(loop::Time::kFixedDeltaTime);
        m_loop.frame();  // creates the client
        m_client = net::MinaClient::app();
        m_client->ConnectServer("127.0.0.1", m_server->gamePort());
        runUntil([&] { return m_connected; });
    }
    ~ClientRig() {
        m_scene.destroyAll();
        net::clientMinaApp::setScriptCall({});
        net::clientMinaApp::setClientOptions({});
        net::MinaClient::setApp(nullptr);
        m_io.stop();
        m_server->stop();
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
            m_loop.frame();
        }
    }

    net::IoThread m_io;
    net::EventQueue m_queue;
    net::AESHelper m_cipher{kBenchKey};
    scene::Scene m_scene;
    loop::ManualClock m_clock;
    loop::FrameLoop m_loop;
    std::unique_ptr<devserver::Server> m_server;
    std::shared_ptr<net::MinaClient> m_client;
    const Bytes m_request = body(16);
    std::size_t m_delivered = 0;
    bool m_connected = false;
};

// The limit: a loopback TCP pair with blocking calls and nothing else.
class RawPair {
  public:
    explicit RawPair(Bytes stream)
        : m_stream(std::move(stream)), m_reader(m_io), m_writer(m_io), m_buffer(1 << 20) {
        tcp::acceptor acceptor(m_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        m_reader.connect(acceptor.local_endpoint());
        acceptor.accept(m_writer);
        m_reader.set_option(tcp::no_delay(true));
        m_writer.set_option(tcp::no_delay(true));
        m_thread = std::thread([this] {
            std::uint8_t ask = 0;
            std::error_code ec;
            while (asio::read(m_writer, asio::buffer(&ask, 1), ec) == 1)
                asio::write(m_writer, asio::buffer(m_stream), ec);
        });
    }
    ~RawPair() {
        std::error_code ignored;
        m_reader.shutdown(tcp::socket::shutdown_send, ignored);
        m_thread.join();
    }

    void roundTrip() {
        const std::uint8_t ask = 1;
        asio::write(m_reader, asio::buffer(&ask, 1));
        std::size_t got = 0;
        while (got < m_stream.size())
            got += m_reader.read_some(asio::buffer(m_buffer));
        benchmark::DoNotOptimize(m_buffer.data());
    }

  private:
    Bytes m_stream;
    asio::io_context m_io;
    tcp::socket m_reader;
    tcp::socket m_writer;
    std::vector<std::uint8_t> m_buffer;
    std::thread m_thread;
};

void BM_PipelinedReplies(benchmark::State& st) {
    app::Log::setLevel(app::LogLevel::Warning);
    const auto bodySize = static_cast<std::size_t>(st.range(0));
    ClientRig ours(bodySize);
    net::AESHelper cipher(kBenchKey);
    RawPair raw(replyStream(bodySize, cipher));
    // One warm-up round each: first-touch allocations and the bomb-free
    // server's first batch are not what is measured.
    ours.roundTrip();
    raw.roundTrip();
    const std::uint64_t framesBefore = ours.frames();

    double rawNs = 0;
    double oursNs = 0;
    for (auto _ : st) {
        auto t0 = Clock::now();
        raw.roundTrip();
        auto t1 = Clock::now();
        ours.roundTrip();
        auto t2 = Clock::now();
        rawNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        oursNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    const auto n = static_cast<double>(st.iterations());
    const double replies = n * static_cast<double>(kReplies);
    st.counters["ours_replies_per_s"] = replies / (oursNs / 1e9);
    st.counters["raw_replies_per_s"] = replies / (rawNs / 1e9);
    st.counters["throughput_ratio"] = rawNs / oursNs;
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
