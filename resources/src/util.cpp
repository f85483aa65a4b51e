/*
 * Implements the static helpers of Util: turning loosely typed values into numbers, random draws,
 * MD5 digests, file and folder work, and finding and opening asset bundles. Paths, platform and
 * content key come from one context, looked up anew on each use: an override set through
 * setContext wins, then the running application, then an empty UtilContext. An override must
 * therefore be set before the calls it should affect. Failures mostly come back as a Result or
 * Status with a message, while some helpers return an empty or null value and log the reason. The
 * bundle helpers combine that context with a BundleLocator and the address parser, and
 * LoadABFromFile ends in content::openBundle.
 */
#include "resources/util.hpp"

#include "resources/network_state.hpp"
#include "runtime/app/application.hpp"
#include "runtime/app/log.hpp"
#include "runtime/content/bundle_locations.hpp"
#include "text_codec.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <system_error>

namespace pc::resources {

namespace fs = std::filesystem;

bool Util::loadFinish = false;
// The std::less<> comparator lets isExAssetResource look up a string_view without building a
// std::string first.
std::set<std::string, std::less<>> Util::exAssetDir;

namespace {

// The optional lives inside the function so that it is built on first use, whatever order static
// objects in other source files are initialised in. An empty optional means that no override is
// set.
std::optional<UtilContext>& contextOverride() {
    static std::optional<UtilContext> context;
    return context;
}

// Both Random overloads draw from this one engine, seeded once on first use, so a draw through one
// also moves the sequence on for the other.
std::mt19937_64& randomEngine() {
    static std::mt19937_64 engine{std::random_device{}()};
    return engine;
}

// Rounds to the nearest integer, halves to the even neighbour, whatever the
// floating-point environment's rounding mode is.
double roundHalfEven(double v) {
    // Floor goes towards minus infinity, so d is never negative and one test serves both signs.
    // 2.5 gives r = 2 and d = 0.5, and stays at the even 2; 3.5 goes up to 4; -2.5 gives r = -3,
    // which is odd, and goes up to -2.
    double r = std::floor(v);
    const double d = v - r;  // exact: both lie within one binade
    // The remainder is compared with 0 and not with 1, because fmod keeps the sign of r and yields
    // -1 for a negative odd number.
    if (d > 0.5 || (d == 0.5 && std::fmod(r, 2.0) != 0.0))
        r += 1.0;
    return r;
}

// The result is a view into the argument, so the caller's text must outlive it. Text made only of
// blanks gives an empty view, which the number parsers then refuse.
std::string_view trimBlanks(std::string_view s) {
    constexpr std::string_view kBlanks = " \t\n\v\f\r";
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// A leading "+" is allowed once; from_chars only knows "-".
bool stripPlus(std::string_view& s) {
    if (s.empty() || s.front() != '+')
        return true;
    s.remove_prefix(1);
    // Without this test "+-5" would reach from_chars as "-5" and be accepted. A lone "+" and "++5"
    // are refused here too.
    return !s.empty() && s.front() != '-' && s.front() != '+';
}

template <class I>
Result<I> integerFromDouble(double v, std::string_view what) {
    // This has to come before the range test: NaN compares false with both limits, so it would
    // pass that test and reach a cast that is undefined for it.
    if (!std::isfinite(v))
        return Result<I>::failure(fmt::format("{}: {} is not a finite number", what, v));
    // Rounding comes before the range test so that the tested value is the one that is cast. For
    // int32_t, 2147483647.4 rounds to 2147483647 and passes, while 2147483647.5 rounds to
    // 2147483648 and fails.
    const double r = roundHalfEven(v);
    // Both limits are powers of two, so exact as doubles.
    constexpr double kLow = static_cast<double>(std::numeric_limits<I>::min());
    // The bound is the negated minimum, tested as exclusive, because the int64_t maximum has no
    // exact double: it would round up to 2^63 and let that value through to the cast.
    constexpr double kHighExclusive = -kLow;
    if (r < kLow || r >= kHighExclusive) {
        return Result<I>::failure(fmt::format("{}: {} is out of range", what, v));
    }
    return Result<I>::success(static_cast<I>(r));
}

template <class I>
Result<I> integerFromText(std::string_view text, std::string_view what) {
    std::string_view s = trimBlanks(text);
    I value{};
    if (!s.empty() && stripPlus(s)) {
        // from_chars ignores the locale, skips no blanks and stops at the first character that
        // does not fit, so success also needs end to be the end of the text. "12a" and "3.7" both
        // stop early and are refused, although the double 3.7 converts to 4.
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
        // On overflow from_chars still moves end past all the digits. A pure number that is too
        // large is thus reported as out of range, while one followed by other characters falls
        // through to the "not a whole number" message.
        if (ec == std::errc::result_out_of_range && end == s.data() + s.size()) {
            return Result<I>::failure(fmt::format("{}: \"{}\" is out of range", what, text));
        }
        if (ec == std::errc() && end == s.data() + s.size())
            return Result<I>::success(value);
    }
    return Result<I>::failure(fmt::format("{}: \"{}\" is not a whole number", what, text));
}

// An empty value counts as 0 and a bool as 1 or 0. Doubles are rounded, but text must already be a
// whole number.
template <class I>
Result<I> toInteger(const ConvertValue& value, std::string_view what) {
    if (std::holds_alternative<std::monostate>(value))
        return Result<I>::success(0);
    if (const bool* b = std::get_if<bool>(&value))
        return Result<I>::success(*b ? 1 : 0);
    if (const int64_t* i = std::get_if<int64_t>(&value)) {
        if (*i < std::numeric_limits<I>::min() || *i > std::numeric_limits<I>::max()) {
            return Result<I>::failure(fmt::format("{}: {} is out of range", what, *i));
        }
        return Result<I>::success(static_cast<I>(*i));
    }
    if (const double* d = std::get_if<double>(&value))
        return integerFromDouble<I>(*d, what);
    // std::get throws if the value holds anything but a string, so a new alternative in
    // ConvertValue needs its own branch above this line.
    return integerFromText<I>(std::get<std::string>(value), what);
}

// Rounds a float to 2 decimals, halves to even. The product with 100 is exact
// in double (24 + 7 bits), so halves are seen as the float really holds them.
float roundFloat2(float f) {
    // 0.125 becomes 12.5, then 12, then 0.12, while 0.375 becomes 37.5, then 38, then 0.38. The
    // float nearest to 1.005 lies slightly below it, so it gives 1.0 and not 1.01.
    return static_cast<float>(roundHalfEven(static_cast<double>(f) * 100.0) / 100.0);
}

// The parameter shown is used only in messages, so a failure on text input can quote the text as
// the caller wrote it.
Result<float> floatFromDouble(double v, std::string_view shown) {
    if (!std::isfinite(v)) {
        return Result<float>::failure(fmt::format("Float: {} is not a finite number", shown));
    }
    // Checked on the double: casting one beyond the float range is undefined.
    if (std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max()))
        return Result<float>::failure(fmt::format("Float: {} is out of range", shown));
    const float f = static_cast<float>(v);
    return Result<float>::success(roundFloat2(f));
}

std::string toHex(const unsigned char* bytes, size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // The high half of the byte goes first and small values keep their leading zero, so 0x0a
        // gives "0a". The bytes must be unsigned: a negative value shifted right would index
        // before the table.
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0f]);
    }
    return out;
}

// Lets a unique_ptr free the digest context on every way out of md5file, early failures included.
struct MdContextFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

Result<std::string> readWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Result<std::string>::failure(
            fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
    }
    // The extra parentheses around the first argument keep this line from being parsed as a
    // function declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return Result<std::string>::failure(fmt::format("cannot read {}", path.string()));
    return Result<std::string>::success(std::move(bytes));
}

Status fileError(std::string_view op, const fs::path& path, const std::error_code& ec) {
    return Status::failure(fmt::format("{} {}: {}", op, path.string(), ec.message()));
}

// Merges into an existing destination: files that have no counterpart in the source stay. The
// first error ends the whole copy, and what was copied up to then is left in place.
Status copyDirInto(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec)
        return fileError("CopyDir: cannot create", to, ec);
    fs::directory_iterator it(from, ec);
    if (ec)
        return fileError("CopyDir: cannot list", from, ec);
    for (const fs::directory_entry& entry : it) {
        const fs::path dest = to / entry.path().filename();
        // symlink_status looks at the link itself. With plain status a link to a folder would
        // count as a folder and be descended into below.
        const fs::file_status link = entry.symlink_status(ec);
        if (ec)
            return fileError("CopyDir: cannot read", entry.path(), ec);
        if (fs::is_directory(link)) {
            if (Status s = copyDirInto(entry.path(), dest); !s)
                return s;
        } else if (fs::is_regular_file(entry.status(ec)) && !fs::is_symlink(link)) {
            fs::copy_file(entry.path(), dest, fs::copy_options::overwrite_existing, ec);
            if (ec)
                return fileError("CopyDir: cannot copy", entry.path(), ec);
        } else {
            // Links and special files are not content; following a folder link
            // could copy outside the tree or loop for ever.
            app::Log::warning("CopyDir: skipped {} (not a plain file or folder)",
                              entry.path().string());
        }
    }
    return Status();
}

}  // namespace

void Util::setContext(UtilContext context) {
    contextOverride() = std::move(context);
}

void Util::clearContext() {
    contextOverride().reset();
}

// Returns a copy, so a caller that needs several fields should take one context and read them all
// from it, as LoadABFromFile does.
UtilContext Util::context() {
    if (contextOverride())
        return *contextOverride();
    if (const app::Application* app = app::Application::current()) {
        return UtilContext{app->dataDir(), app->packageDir(), app->platform(),
                           app->settings().contentPublicKey()};
    }
    return UtilContext{};
}

// Built anew for each call, so a changed context takes effect at once.
BundleLocator Util::locator() {
    const UtilContext c = context();
    return BundleLocator(c.dataPath, c.packagePath / kAssetDir);
}

// The double 2.5 gives 2 and 3.5 gives 4, but the text "2.5" is a failure.
Result<int32_t> Util::Int(const ConvertValue& value) {
    return toInteger<int32_t>(value, "Int");
}

Result<int64_t> Util::Long(const ConvertValue& value) {
    return toInteger<int64_t>(value, "Long");
}

Result<float> Util::Float(const ConvertValue& value) {
    if (std::holds_alternative<std::monostate>(value))
        return Result<float>::success(0.0f);
    if (const bool* b = std::get_if<bool>(&value))
        return Result<float>::success(*b ? 1.0f : 0.0f);
    if (const int64_t* i = std::get_if<int64_t>(&value)) {
        // Large integers lose precision here instead of failing: 16777217 becomes 16777216, since
        // a float holds 24 significant bits.
        return Result<float>::success(roundFloat2(static_cast<float>(*i)));
    }
    if (const double* d = std::get_if<double>(&value))
        return floatFromDouble(*d, fmt::format("{}", *d));
    const std::string& text = std::get<std::string>(value);
    std::string_view s = trimBlanks(text);
    float f = 0.0f;
    if (!s.empty() && stripPlus(s)) {
        // The general format takes both plain and exponent notation, so "1.5e2" gives 150. It also
        // accepts "inf" and "nan", which floatFromDouble then refuses.
        const auto [end, ec] =
            std::from_chars(s.data(), s.data() + s.size(), f, std::chars_format::general);
        // The end is tested before the error code, so a number with trailing characters is
        // reported as not a number, even when its digits are also out of range.
        if (end == s.data() + s.size()) {
            if (ec == std::errc::result_out_of_range) {
                return Result<float>::failure(fmt::format("Float: \"{}\" is out of range", text));
            }
            if (ec == std::errc())
                return floatFromDouble(f, fmt::format("\"{}\"", text));
        }
    }
    return Result<float>::failure(fmt::format("Float: \"{}\" is not a number", text));
}

// The upper bound is excluded: Random(1, 4) gives 1, 2 or 3. An empty or reversed range returns
// min without drawing from the engine.
int32_t Util::Random(int32_t min, int32_t max) {
    if (max <= min)
        return min;
    // The distribution includes both of its ends, hence the minus one.
    std::uniform_int_distribution<int64_t> dist(min, static_cast<int64_t>(max) - 1);
    return static_cast<int32_t>(dist(randomEngine()));
}

float Util::Random(float min, float max) {
    const float lo = std::min(min, max);
    const float hi = std::max(min, max);
    // Equal bounds leave nothing to draw. The negated form also returns early when a NaN makes the
    // comparison false.
    if (!(lo < hi))
        return lo;
    // Drawn in double so that even the widest float range has a finite width;
    // the upper end is included by drawing up to its successor.
    std::uniform_real_distribution<double> dist(
        lo, std::nextafter(static_cast<double>(hi), std::numeric_limits<double>::infinity()));
    // Narrowing to float can round a draw, so the clamp keeps the result within the two bounds.
    return std::clamp(static_cast<float>(dist(randomEngine())), lo, hi);
}

// Keeps what follows the last underscore: "a_b_12" gives "12", text without an underscore comes
// back whole, and a trailing underscore gives an empty string.
std::string Util::Uid(std::string_view uid) {
    const size_t at = uid.rfind('_');
    return std::string(at == std::string_view::npos ? uid : uid.substr(at + 1));
}

int64_t Util::GetTime() {
    using namespace std::chrono;
    // The system clock counts from 1970-01-01 UTC, whatever the time zone.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::vector<std::string> Util::ListString() {
    return {};
}

ObjectList Util::ListStringToList(const std::vector<std::string>& list) {
    return ObjectList(list.begin(), list.end());
}

Result<std::any> Util::GetObjectFromDict(const ObjectDict& dict, std::string_view key) {
    const std::any* v = dict.find(key);
    if (!v) {
        return Result<std::any>::failure(
            fmt::format("The given key '{}' was not present in the dictionary.", key));
    }
    return Result<std::any>::success(*v);
}

Result<ObjectList> Util::GetListFromDict(const ObjectDict& dict, std::string_view key) {
    const std::any* v = dict.find(key);
    if (!v) {
        return Result<ObjectList>::failure(
            fmt::format("The given key '{}' was not present in the dictionary.", key));
    }
    // The pointer form of any_cast returns null on a type mismatch instead of throwing. The stored
    // type must be exactly ObjectList; a vector of strings, for example, would not match unless
    // converted first.
    if (const ObjectList* list = std::any_cast<ObjectList>(v))
        return Result<ObjectList>::success(*list);
    return Result<ObjectList>::failure(fmt::format("the value under '{}' is not a list", key));
}

StringDict Util::NewStringDict() {
    return {};
}

IntDict Util::NewIntDict() {
    return {};
}

// Hashes the raw bytes and gives 32 lowercase hex digits, the same form as md5file, so the two
// results can be compared directly.
std::string Util::md5(std::string_view source) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(source.data(), source.size(), digest, &size, EVP_md5(), nullptr);
    return toHex(digest, size);
}

Result<std::string> Util::md5file(const fs::path& file) {
    auto fail = [](std::string_view why) {
        return Result<std::string>::failure(fmt::format("md5file() fail, error:{}", why));
    };
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return fail(fmt::format("cannot open {}: {}", file.string(), std::strerror(errno)));
    std::unique_ptr<EVP_MD_CTX, MdContextFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
        return fail("MD5 unavailable");
    // Reading in blocks keeps memory use constant whatever the file size.
    char buffer[64 * 1024];
    while (in) {
        in.read(buffer, sizeof buffer);
        // The last read is usually short and puts the stream in a failed state, yet gcount still
        // tells how many bytes arrived. A file of 100000 bytes is hashed as 65536 and then 34464;
        // testing the stream before this update would drop the second part.
        if (in.gcount() > 0)
            EVP_DigestUpdate(ctx.get(), buffer, static_cast<size_t>(in.gcount()));
    }
    // The loop ends on end of file and on a read error alike; only the bad state tells them apart,
    // and a digest of half a file must not be returned as a success.
    if (in.bad())
        return fail(fmt::format("cannot read {}", file.string()));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &size);
    return Result<std::string>::success(toHex(digest, size));
}

// A path that is missing or is not a folder counts as success and is left alone.
Status Util::DelDir(const fs::path& path, bool recursive) {
    std::error_code ec;
    if (!fs::is_directory(path, ec))
        return Status();
    if (recursive) {
        fs::remove_all(path, ec);
    } else {
        // Without recursive, only an empty folder can be removed; one with content stays and its
        // error is returned.
        fs::remove(path, ec);
    }
    if (ec)
        return fileError("DelDir", path, ec);
    return Status();
}

bool Util::FileExists(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool Util::DirExists(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

Status Util::FileDelete(const fs::path& path) {
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling link is still found and removed,
    // and a link to a folder is deleted as a link instead of being refused as a folder.
    const fs::file_status st = fs::symlink_status(path, ec);
    if (!fs::exists(st))
        return Status();
    if (fs::is_directory(st))
        return Status::failure(fmt::format("FileDelete {}: it is a folder", path.string()));
    fs::remove(path, ec);
    if (ec)
        return fileError("FileDelete", path, ec);
    return Status();
}

Status Util::MakePathExist(const fs::path& dataPath) {
    std::error_code ec;
    if (fs::is_directory(dataPath, ec))
        return Status();
    fs::create_directories(dataPath, ec);
    if (ec)
        return fileError("MakePathExist", dataPath, ec);
    return Status();
}

Status Util::CopyDir(const fs::path& targetPath, const fs::path& destPath) {
    std::error_code ec;
    if (!fs::is_directory(targetPath, ec)) {
        return Status::failure(fmt::format("CopyDir {}: no such folder", targetPath.string()));
    }
    // Copying a folder into itself would never end.
    const fs::path from = fs::weakly_canonical(targetPath, ec);
    // weakly_canonical accepts a path whose last parts do not exist yet, as is usual for a
    // destination, and resolves links and ".." in the part that does.
    const fs::path to = fs::weakly_canonical(destPath, ec);
    if (!ec) {
        // The comparison goes by path element, not by character. From /a/b to /a/b/c uses up the
        // whole source path and is refused, as is /a/b to itself, while /a/bc differs at its
        // second name and is allowed.
        auto [f, t] = std::mismatch(from.begin(), from.end(), to.begin(), to.end());
        if (f == from.end()) {
            return Status::failure(
                fmt::format("CopyDir {} -> {}: the destination is inside the source",
                            targetPath.string(), destPath.string()));
        }
    }
    return copyDirInto(targetPath, destPath);
}

Result<std::string> Util::GetFileText(const fs::path& path) {
    auto bytes = readWholeFile(path);
    if (!bytes)
        return Result<std::string>::failure(fmt::format("GetFileText: {}", bytes.error()));
    std::string_view view = bytes.value();
    // The byte order mark is dropped only here; GetFileContent keeps it as part of the text.
    // Shorter files are no problem, since substr from 0 just returns what there is.
    if (view.substr(0, 3) == "\xEF\xBB\xBF")
        view.remove_prefix(3);
    return Result<std::string>::success(detail::sanitizeUtf8(view));
}

// "0" stands for an empty file, a missing one and one whose size cannot be read, so callers cannot
// tell these apart.
std::string Util::GetFileLength(const fs::path& filePath) {
    std::error_code ec;
    if (!fs::is_regular_file(filePath, ec))
        return "0";
    const auto size = fs::file_size(filePath, ec);
    return ec ? "0" : std::to_string(size);
}

// A missing file gives an empty string without a log entry, while a failed open is logged. Use
// GetFileText where the caller must know the difference from an empty file.
std::string Util::GetFileContent(const fs::path& filePath) {
    std::error_code ec;
    if (!fs::is_regular_file(filePath, ec))
        return {};
    auto bytes = readWholeFile(filePath);
    if (!bytes) {
        app::Log::error("GetFileContent: {}", bytes.error());
        return {};
    }
    return detail::sanitizeUtf8(bytes.value());
}

Status Util::PrintLogToFile(std::string_view Content, std::string_view fileName) {
    const fs::path dir = context().dataPath / "logs";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return fileError("PrintLogToFile: cannot create", dir, ec);
    const fs::path file = dir / fileName;
    std::ofstream out(file, std::ios::binary | std::ios::app);
    if (!out) {
        return Status::failure(
            fmt::format("PrintLogToFile: cannot open {}: {}", file.string(), std::strerror(errno)));
    }
    out << Content << '\n';
    // Flushing pushes the buffered text out now, so that a write failure shows in the test below;
    // in the destructor it would go unnoticed.
    out.flush();
    if (!out)
        return Status::failure(fmt::format("PrintLogToFile: cannot write {}", file.string()));
    return Status();
}

// The editor and package forms end in a slash, but the phone form adds none after the data path,
// so code that appends a file name has to allow for both.
std::string Util::GetRelativePath() {
    const UtilContext c = context();
    std::error_code ec;
    auto absolute = [&](const fs::path& p) { return fs::absolute(p, ec).generic_string(); };
    switch (c.platform) {
        case app::Platform::Editor:
            return "file://" + fs::current_path(ec).generic_string() + "/Assets/StreamingAssets/";
        case app::Platform::Android:
        case app::Platform::IPhone:
            return "file://" + absolute(c.dataPath);
        case app::Platform::Other:
            break;
    }
    return "file://" + absolute(c.packagePath / kAssetDir) + "/";
}

std::string Util::DataPath() {
    return context().dataPath.string();
}

bool Util::NetAvailable() {
    return summarizeInterfaces(listInterfaces()).available;
}

bool Util::IsWifi() {
    return summarizeInterfaces(listInterfaces()).wifi;
}

// Every platform other than Android gives 2, the editor included.
int Util::PlatformID() {
    return context().platform == app::Platform::Android ? 1 : 2;
}

void Util::Log(std::string_view text) {
    app::Log::write(app::LogLevel::Info, text);
}

void Util::LogWarning(std::string_view text) {
    app::Log::write(app::LogLevel::Warning, text);
}

void Util::LogError(std::string_view text) {
    app::Log::write(app::LogLevel::Error, text);
}

std::string Util::ConvertToUtf8Str(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    // Every byte is escaped, plain letters too: "A" gives "%41". The unsigned cast matters where
    // char is signed, since bytes from 0x80 up would otherwise be formatted as negative numbers.
    for (char c : text)
        out += fmt::format("%{:X}", static_cast<unsigned char>(c));
    return out;
}

// Only the editor is checked; elsewhere the result is 0 without touching the disk. In the editor,
// -1 means that the asset folder is missing, is empty or has no files.txt.
int Util::CheckRuntimeFile() {
    if (context().platform != app::Platform::Editor)
        return 0;
    const fs::path dir = context().packagePath / kAssetDir;
    std::error_code ec;
    if (!fs::is_directory(dir, ec) || fs::is_empty(dir, ec) || !fs::exists(dir / "files.txt", ec)) {
        return -1;
    }
    // Our binding runtime has no generated wrapper sources to check.
    return 0;
}

Status Util::ParseBundleAssetURI(std::string_view uri, std::string& bundleName,
                                 std::string& assetName, std::string& subAssetName, char mark,
                                 char subMark) {
    auto parsed = parseAssetAddress(uri, mark, subMark);
    if (!parsed) {
        // The outputs are cleared on failure so that a caller reusing its strings does not go on
        // with names from an earlier address.
        bundleName.clear();
        assetName.clear();
        subAssetName.clear();
        return Status::failure(parsed.error());
    }
    bundleName = std::move(parsed.value().bundleName);
    assetName = std::move(parsed.value().assetName);
    subAssetName = std::move(parsed.value().subAssetName);
    return Status();
}

// This form always parses with the standard marks, whatever mark is passed, and drops a sub-asset
// name if the address has one.
Status Util::ParseBundleAssetURI(std::string_view uri, std::string& bundleName,
                                 std::string& assetName, char /*mark*/) {
    std::string sub;
    return ParseBundleAssetURI(uri, bundleName, assetName, sub, kBundleMark, kSubAssetMark);
}

std::string Util::GetBundleAssetURI(std::string_view uri, char mark) {
    return bundleOfAddress(uri, mark);
}

// A failure is both logged here and returned, so callers need not log it again.
Result<std::string> Util::GetABFileURI(std::string_view bundleName) {
    auto uri = locator().fileUri(bundleName);
    if (!uri)
        app::Log::error("GetABFileURI: {}", uri.error());
    return uri;
}

content::Bundle* Util::LoadABFromFile(std::string_view bundleName, bool fromPkg) {
    const UtilContext c = context();
    const BundleLocator where(c.dataPath, c.packagePath / kAssetDir);
    // The name is checked before any location is tried, and a refused name gives a null pointer.
    if (Status safe = checkBundleName(bundleName); !safe) {
        app::Log::error("LoadABFromFile: {}", safe.error());
        return nullptr;
    }
    // Stays empty when no key is configured. In that case the call goes on to the last line with
    // fromPkg as given, unlike the case of a key that cannot be decoded.
    std::optional<content::PublicKey> key;
    if (!c.contentPublicKey.empty()) {
        std::string why;
        key = content::PublicKey::fromBase64(c.contentPublicKey, why);
        if (!key) {
            // A key is configured but unusable: trust only the package rather
            // than run downloaded content unchecked.
            app::Log::error(
                "LoadABFromFile {}: the content public key is unusable ({}); "
                "reading the package copy only",
                bundleName, why);
            // The fixed true overrides the caller's fromPkg, so a request for the downloaded copy
            // is not honoured on this path.
            return content::openBundle(bundleName, where.locations(std::nullopt), true);
        }
    }
    return content::openBundle(bundleName, where.locations(std::move(key)), fromPkg);
}

bool Util::HasExABFile(std::string_view uri, char mark, char subMark) {
    return locator().hasExFile(uri, mark, subMark);
}

bool Util::isExAssetResource(std::string_view key) {
    return exAssetDir.find(key) != exAssetDir.end();
}

}  // namespace pc::resources
