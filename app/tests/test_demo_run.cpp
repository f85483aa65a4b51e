// Runs the packed demo through the real executable and reads its start from
// the log: every phase in order, the panel and the pool, a clean quit.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct DemoOutput {
    int exitCode = -1;
    std::string output;
};

DemoOutput runDemo(const std::string& args) {
    const std::filesystem::path data =
        std::filesystem::temp_directory_path() / ("pc_demo_run_" + std::to_string(::getpid()));
    const std::string command = std::string(PC_PORTCITY_EXE) +
                                " run --package " PC_BINARY_DIR "/package --data-dir " +
                                data.string() + " " + args + " 2>&1";
    DemoOutput run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    std::array<char, 4096> buffer{};
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        run.output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::filesystem::remove_all(data);
    return run;
}

TEST(DemoRun, TheStartPhasesAppearInOrderAndTheQuitIsClean) {
    const DemoOutput run =
        runDemo("--fps 60 --frames 300 --focus-cycle-at 240 --click 270:StartButton");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::vector<std::string> phases = {
        "adding manager LuaManager",
        "adding manager GameManager",
        "GameManager: update phase starting",
        "adding manager ObjectPoolManager",
        "Register lua type cost time",
        "Patcher: Main(",
        "Initialize OK!!!",
        "Main: the main phase runs",
        "onResourceInitFinish",
        "GameManager: start-up finished",
        "Main: OnApplicationFocus(0)",
        "Main: OnApplicationFocus(1)",
        "Main: OnApplicationQuit",
        "~GameManager was destroyed",
        "stopped after 300 frames",
    };
    size_t from = 0;
    for (const std::string& phase : phases) {
        const size_t at = run.output.find(phase, from);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << phase << "\n"
                                         << run.output;
        from = at + phase.size();
    }
    // The panel and the pool load side by side, in either order.
    const size_t started = run.output.find("GameManager: start-up finished");
    for (const char* line :
         {"Main: pool coins handed out 4 of at most 4 coins", "Main: pool coins has its coins back",
          "Main: panel DemoPanel is up", "DemoPanel.Start"})
        EXPECT_NE(run.output.find(line, started), std::string::npos) << line << "\n" << run.output;
    EXPECT_EQ(run.output.find("[error]"), std::string::npos) << run.output;
}

TEST(DemoRun, ABadCipherKeyStopsTheStart) {
    const std::filesystem::path settings =
        std::filesystem::temp_directory_path() / ("pc_bad_key_" + std::to_string(::getpid()));
    std::string text;
    {
        FILE* f = std::fopen(PC_BINARY_DIR "/package/settings.json", "r");
        ASSERT_NE(f, nullptr);
        std::array<char, 4096> buffer{};
        while (size_t n = std::fread(buffer.data(), 1, buffer.size(), f))
            text.append(buffer.data(), n);
        std::fclose(f);
    }
    const std::string key = "\"bodyCipherKey\": \"DEV-ONLY-KEY-16c\"";
    const size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, key.size(), "\"bodyCipherKey\": \"fifteen-bytes!!\"");
    FILE* out = std::fopen(settings.c_str(), "w");
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    const DemoOutput run = runDemo("--frames 5 --settings " + settings.string());
    std::filesystem::remove(settings);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("bodyCipherKey"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("fifteen-bytes"), std::string::npos) << "the key is never logged";
}

}  // namespace
