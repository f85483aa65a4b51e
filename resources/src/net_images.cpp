// The downloaded-image cache, its disk copies under <persistent>/head, the
// image upload and the splitting of web bundle names.
#include "resources/resource_manager.hpp"
#include "resources/util.hpp"
#include "runtime/app/log.hpp"
#include "runtime/content/asset_store.hpp"
#include "runtime/content/bundle.hpp"
#include "runtime/content/bundle_name.hpp"
#include "runtime/web/bundle_cache.hpp"
#include "runtime/web/texture_fetch.hpp"
#include "runtime/web/web_request.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <system_error>

namespace pc::resources {

using app::Log;
namespace fs = std::filesystem;

namespace {

// The loop bound also ends the search at once when what is longer than text. ParseBundleName
// starts at 1, so a match at the very beginning does not count there.
size_t findNoCase(std::string_view text, std::string_view what, size_t from) {
    for (size_t i = from; i + what.size() <= text.size(); ++i)
        if (content::equalsIgnoreCase(text.substr(i, what.size()), what))
            return i;
    return std::string_view::npos;
}

// Empty segments are kept: "a//b" gives "a", "" and "b", and a trailing slash gives an empty last
// part. The result has at least one element, so back() is valid for callers.
std::vector<std::string_view> splitSlash(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find('/', start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

// One folder or file name that the file system takes as exactly one entry
// inside its parent: separators, NUL and control characters become "_", and
// "." or ".." (which would name the parent) are replaced whole.
std::string safeName(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        // Without the cast, a signed char would make the bytes of a UTF-8 character negative,
        // hence below 0x20, and they would all turn into "_".
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f)
            c = '_';
    }
    if (out == "." || out == "..")
        out.assign(out.size(), '_');
    return out;
}

// Whether `path` names something strictly inside `root`, after both are normalised.
bool strictlyInside(const fs::path& root, const fs::path& path) {
    const fs::path r = root.lexically_normal();
    const fs::path p = path.lexically_normal();
    // mismatch stops where the two paths part. The root has to be used up by then, except for the
    // empty last element that a trailing slash leaves.
    auto [rootEnd, pathAt] = std::mismatch(r.begin(), r.end(), p.begin(), p.end());
    if (rootEnd != r.end() && !(std::next(rootEnd) == r.end() && rootEnd->empty()))
        return false;
    // Something named must remain after the root: for "head", the path "head/x.png" passes, while
    // "head" and "head/" do not. Normalising has already turned "head/../x" into "x", which fails
    // above.
    for (auto it = pathAt; it != p.end(); ++it)
        if (!it->empty() && *it != "." && *it != "..")
            return true;
    return false;
}

int64_t nowTicks() {
    // 100-ns ticks; only the order matters. Equal readings within one tick
    // are kept apart so that the order of uses stays the order of calls.
    static int64_t last = 0;
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count() /
                     100;
    // Three calls on one reading N give N, N+1 and N+2. Taking the larger value also keeps the
    // order when the system clock is set back.
    last = std::max<int64_t>(last + 1, now);
    return last;
}

// A plain file path as a "file:" address; addresses are kept as they are.
std::string asAddress(const std::string& path) {
    if (web::isNetworkAddress(path) || web::isFileAddress(path))
        return path;
    std::error_code ec;
    const fs::path abs = fs::absolute(path, ec);
    std::string out = "file://";
    for (char c : (ec ? fs::path(path) : abs).generic_string()) {
        // In an address these three would be read as an escape, a query or a fragment, so
        // "a#1.png" is written as "a%231.png".
        if (c == '%' || c == '?' || c == '#')
            out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        else
            out += c;
    }
    return out;
}

std::vector<fs::path> localRoots() {
    const UtilContext ctx = Util::context();
    return {ctx.dataPath, ctx.packagePath};
}

}  // namespace

// Address and key both start as the whole name. "cdn/StreamingAssets/ui/a?ver=12" ends with
// address "cdn/StreamingAssets/ui/a", key "ui/a" and version 12; the key is what fetchWebBundle
// looks up in the manifest.
WebBundleName ParseBundleName(std::string_view name) {
    WebBundleName out{std::string(name), std::string(name), 0};
    if (const size_t at = findNoCase(name, "?ver=", 1); at != std::string_view::npos) {
        const std::string_view digits = name.substr(at + 5);
        uint32_t v = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        // from_chars stops at the first character that is not a digit, so "12&x" gives 12. No
        // digits at all, or a number beyond 32 bits, gives version 0.
        out.version = ec == std::errc() ? v : 0;
        (void)end;
        out.address = std::string(name.substr(0, at));
        out.key = out.address;
    }
    constexpr std::string_view kStreaming = "StreamingAssets/";
    if (const size_t at = findNoCase(out.key, kStreaming, 1); at != std::string_view::npos)
        out.key = out.key.substr(at + kStreaming.size());
    return out;
}

void ResourceManager::setWebClient(std::shared_ptr<web::WebClient> client) {
    m_web = std::move(client);
}

// done gets null on failure. With an unusable key that happens before this method returns;
// otherwise done is called from the fetch's callback.
void ResourceManager::fetchWebBundle(const WebBundleName& name, bool isManifest,
                                     std::function<void(content::Bundle*)> done) {
    const UtilContext ctx = Util::context();
    web::BundleFetch fetch;
    fetch.address = name.address;
    fetch.version = name.version;
    fetch.bundleKey = name.key;
    if (m_manifestData)
        if (const content::ManifestEntry* entry = m_manifestData->find(name.key))
            fetch.manifestHash = entry->hash;
    if (!ctx.contentPublicKey.empty()) {
        std::string why;
        fetch.publicKey = content::PublicKey::fromBase64(ctx.contentPublicKey, why);
        if (!fetch.publicKey) {
            // A key is configured but unusable: take nothing from the web
            // rather than run it unchecked.
            Log::error("LoadAsset {}: the content public key is unusable ({})",
                       web::addressForLog(name.address), why);
            done(nullptr);
            return;
        }
    }
    // The manifest must always be the server's current one.
    fetch.useCache = !isManifest;
    // fetchBundle gets a raw pointer to the cache, so the callback holds a shared reference that
    // keeps the cache alive as long as the callback itself.
    auto cache = std::make_shared<web::BundleCache>(ctx.dataPath / "webbundles");
    // The weak reference tells the callback whether the manager still exists. The address is
    // captured by copy because name belongs to the caller.
    std::weak_ptr<ResourceManager*> self = m_self;
    web::fetchBundle(webClient(), cache.get(), std::move(fetch),
                     [cache, self, address = name.address,
                      done = std::move(done)](web::BundleFetchResult& result) {
                         if (!self.lock()) {
                             done(nullptr);
                             return;
                         }
                         if (!result.error.empty() || !result.archive) {
                             Log::info("LoadAsset {}: {}", web::addressForLog(address),
                                       result.error);
                             done(nullptr);
                             return;
                         }
                         done(content::Bundle::adopt(result.archive));
                     });
}

// Made on first use, so a client given to setWebClient beforehand is taken instead. Setting null
// brings back a default client at the next request.
web::WebClient& ResourceManager::webClient() {
    if (!m_web)
        m_web = std::make_shared<web::WebClient>();
    return *m_web;
}

// Gives the key under which an image is cached: "cdn/42/big.png?t=7" becomes "42_big.png". The
// query and whatever precedes the last two segments drop out, so addresses that differ only there
// share one entry.
std::string ResourceManager::UrlToABName(std::string_view url) {
    const std::string_view base = url.substr(0, url.find('?'));
    const std::vector<std::string_view> parts = splitSlash(base);
    if (parts.size() >= 2)
        return std::string(parts[parts.size() - 2]) + "_" + std::string(parts.back());
    return std::string(base);
}

// With a query, the query names the file and the image gets its own folder: "cdn/42/big.png?t=7"
// gives folder "42_big" and file "t=7.png", the last four characters being taken as the extension.
// Without a query the folder is empty and the file is "42_big.png". False, with both outputs
// empty, means fewer than two segments.
bool ResourceManager::UrlToFileName(std::string_view url, std::string& ImagePath,
                                    std::string& fileName) {
    ImagePath.clear();
    fileName.clear();
    const size_t q = url.find('?');
    const std::vector<std::string_view> parts = splitSlash(url.substr(0, q));
    if (parts.size() < 2)
        return false;
    const std::string_view last = parts.back();
    const std::string_view before = parts[parts.size() - 2];
    if (q != std::string_view::npos && last.size() > 4) {
        const std::string_view rest = url.substr(q + 1);
        const std::string_view query = rest.substr(0, rest.find('?'));
        ImagePath =
            safeName(std::string(before) + "_" + std::string(last.substr(0, last.size() - 4)));
        fileName = safeName(std::string(query) + std::string(last.substr(last.size() - 4)));
    } else {
        fileName = safeName(std::string(before) + "_" + std::string(last));
    }
    return true;
}

std::string ResourceManager::headFilePath() const {
    return (Util::context().dataPath / "head").string();
}

void ResourceManager::LoadAssetFromNet(std::string url, TextureCallback sharpFunc,
                                       ScriptTextureCallback luaFunc) {
    const std::string key = UrlToABName(url);
    LoadAssetFromFile(key, std::move(url), std::move(sharpFunc), std::move(luaFunc), true);
}

// Caches the local image under the key of url, so a later LoadAssetFromNet with that address finds
// it in memory.
void ResourceManager::LoadAssetFromLocalAndSave(std::string_view url, std::string localPath,
                                                TextureCallback sharpFunc,
                                                ScriptTextureCallback luaFunc) {
    LoadAssetFromFile(UrlToABName(url), asAddress(localPath), std::move(sharpFunc),
                      std::move(luaFunc), false);
}

// Null both for an unknown name and for an entry whose texture was destroyed elsewhere. Looking
// does not refresh useTime.
content::Texture* ResourceManager::netImage(std::string_view abName) const {
    auto it = m_netImages.find(abName);
    return it == m_netImages.end() ? nullptr : it->second.spriteObj.get();
}

// On a hit the callbacks run before this returns. On a miss they are queued under the key, and
// further requests for that key join the queue, so one download, with the first caller's address,
// serves them all.
void ResourceManager::LoadAssetFromFile(std::string_view abName, std::string url,
                                        TextureCallback sharpFunc, ScriptTextureCallback luaFunc,
                                        bool /*fromNet*/) {
    if (auto it = m_netImages.find(abName); it != m_netImages.end()) {
        if (content::Texture* t = it->second.spriteObj.get()) {
            it->second.useTime = nowTicks();
            if (sharpFunc)
                sharpFunc(t, url);
            if (luaFunc)
                luaFunc(t, &url);
            return;
        }
        // Destroyed from outside: treat as not cached.
        m_netImages.erase(it);
    }
    const std::string key(abName);
    auto queued = m_LoadNetRequests.find(key);
    // Read before operator[] creates the entry, or a first request would look like a repeat. The
    // request is also queued before the download starts, so the callback finds it whenever it
    // runs.
    const bool fresh = queued == m_LoadNetRequests.end();
    m_LoadNetRequests[key].push_back({std::move(luaFunc), std::move(sharpFunc), url});
    if (fresh)
        downloadNetImage(key, url);
}

void ResourceManager::downloadNetImage(const std::string& key, const std::string& url) {
    std::weak_ptr<ResourceManager*> self = m_self;
    web::fetchTexture(webClient(), url, localRoots(), [self, key, url](web::TextureResult& result) {
        auto alive = self.lock();
        if (!alive)
            return;
        ResourceManager& rm = **alive;
        auto entry = rm.m_LoadNetRequests.find(key);
        std::vector<LoadNetAssetRequest> requests;
        if (entry != rm.m_LoadNetRequests.end()) {
            // Moved out and erased before any callback runs, so a callback that asks for images
            // again cannot change the list being walked.
            requests = std::move(entry->second);
            rm.m_LoadNetRequests.erase(entry);
        }
        if (!result.ok) {
            // The entry is gone, so a later request downloads
            // again; the callbacks are released here.
            Log::warning("LoadAssetFromNet {}: {}", web::addressForLog(url), result.error);
            return;
        }
        content::Texture* t = content::AssetStore::add(
            std::make_unique<content::Texture>(key, std::move(result.pixels)));
        // Insert or replace: a texture cached meanwhile under
        // the same key is destroyed, not leaked.
        if (auto old = rm.m_netImages.find(key); old != rm.m_netImages.end())
            rm.removeNetImage(old);
        rm.m_netImages.insert_or_assign(key, NetImage{t, nowTicks(), key});
        // A callback may clear the cache and so destroy the texture. The handle is therefore
        // tested again before each use, and once it is empty the remaining callbacks and the disk
        // copy are skipped.
        scene::Handle<content::Texture> held(t);
        for (LoadNetAssetRequest& r : requests) {
            if (r.sharpFunc && held)
                r.sharpFunc(held.get(), r.url);
            r.sharpFunc = nullptr;
            if (r.luaFunc && held)
                r.luaFunc(held.get(), nullptr);
            r.luaFunc = nullptr;
        }
        // Only addresses that start with "http" get a disk copy; an image read from a file address
        // is on disk already.
        if (url.rfind("http", 0) == 0 && held) {
            if (Status s = rm.saveToLocalFile(url, held.get(), true); !s)
                Log::warning("saveToLocalFile: {}", s.error());
        }
    });
}

// Goes around the cache and the request queue: each successful call makes a new texture, which
// ClearNetHeadData does not reach. On failure the callback is not called, and without a callback
// no texture is made.
void ResourceManager::LoadAssetFromLocal(std::string url, TextureCallback sharpFunc) {
    web::fetchTexture(webClient(), url, localRoots(),
                      [url, sharpFunc = std::move(sharpFunc)](web::TextureResult& result) {
                          if (!result.ok || !sharpFunc)
                              return;
                          content::Texture* t = content::AssetStore::add(
                              std::make_unique<content::Texture>(url, std::move(result.pixels)));
                          sharpFunc(t, url);
                      });
}

Status ResourceManager::saveToLocalFile(std::string_view url, const content::Texture* t, bool del) {
    // A missing texture, like an address too short to name a file, counts as nothing to do rather
    // than as a failure.
    if (!t)
        return {};
    std::string folder, file;
    if (!UrlToFileName(url, folder, file) || file.size() < 2)
        return {};
    // Encoded before the disk is touched, so a texture that cannot be encoded leaves the earlier
    // copy in place.
    const std::string png = content::encodePng(t->width(), t->height(), t->pixels());
    if (png.empty())
        return Status::failure("saveToLocalFile " + web::addressForLog(url) +
                               ": the texture does not encode as PNG");
    const fs::path head = headFilePath();
    const fs::path dir = folder.size() > 1 ? head / folder : head;
    const fs::path target = dir / file;
    // Has to come before remove_all, which deletes a whole tree: both the file and its folder must
    // lie under head.
    if (!strictlyInside(head, target) || (dir != head && !strictlyInside(head, dir)))
        return Status::failure("saveToLocalFile: " + target.string() + " is outside " +
                               head.string());
    std::error_code ec;
    // The image's own folder holds its copies under other queries; head/
    // itself holds every other image, so it is never emptied.
    if (del && dir != head)
        fs::remove_all(dir, ec);
    ec.clear();
    fs::create_directories(dir, ec);
    if (ec)
        return Status::failure("saveToLocalFile: cannot create " + dir.string() + ": " +
                               ec.message());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    // Closed before the stream is tested, since closing flushes the buffer and a full disk may
    // show only then.
    out.close();
    if (!out)
        return Status::failure("saveToLocalFile: cannot write " + target.string());
    return {};
}

// The iterator is invalid afterwards, which is why ClearNetHeadData asks for begin() again in each
// round.
void ResourceManager::removeNetImage(std::map<std::string, NetImage, std::less<>>::iterator it) {
    if (content::Texture* t = it->second.spriteObj.get())
        content::AssetStore::destroy(t);
    m_netImages.erase(it);
}

// Empties the memory cache alone: disk copies stay, and a download still running adds its image
// when it succeeds.
void ResourceManager::ClearNetHeadData() {
    while (!m_netImages.empty())
        removeNetImage(m_netImages.begin());
}

void ResourceManager::ClearNetHeadDataByUrl(std::string_view url) {
    if (auto it = m_netImages.find(UrlToABName(url)); it != m_netImages.end())
        removeNetImage(it);
}

void ResourceManager::ClearNetHeadDataByNum() {
    if (static_cast<int>(m_netImages.size()) <= m_maxNetImage)
        return;
    std::vector<std::pair<int64_t, std::string>> order;
    order.reserve(m_netImages.size());
    for (const auto& [key, image] : m_netImages)
        order.emplace_back(image.useTime, key);
    // Least recently used first, with the key deciding between equal times. Half the entries go,
    // rounded down: of 31 images, 15 are removed and 16 stay. One call halves the cache and does
    // not promise to reach the limit.
    std::sort(order.begin(), order.end());
    const size_t remove = order.size() / 2;
    for (size_t i = 0; i < remove; ++i)
        removeNetImage(m_netImages.find(order[i].second));
}

// Values below 10 are ignored, and the former limit stays.
void ResourceManager::SetMaxNetImage(int num) {
    if (num > 9)
        m_maxNetImage = num;
}

void ResourceManager::UpLoadImageToServer(const content::Texture* image, std::string url,
                                          const OrderedDict<std::string>* fields,
                                          UploadCallback callBack) {
    // Holds callBack by reference, so it serves only the early returns, which answer before this
    // method ends. The callback given to send takes callBack over by move.
    auto reply = [&callBack](const std::string& body, int code) {
        if (callBack)
            callBack(body, code);
    };
    if (!image)
        return reply({}, kUploadNoImage);
    if (image->width() > kMaxUploadDimension || image->height() > kMaxUploadDimension)
        return reply({}, kUploadTooLarge);
    web::RequestSpec request;
    request.method = web::Method::Post;
    request.url = url;
    std::string png = content::encodePng(image->width(), image->height(), image->pixels());
    if (png.empty()) {
        Log::error("UpLoadImageToServer {}: the image does not encode as PNG",
                   web::addressForLog(url));
        return reply({}, kUploadFailed);
    }
    request.form.push_back({"imageData", std::move(png), "image.png", "image/png"});
    if (fields)
        for (const auto& entry : *fields)
            request.form.push_back({entry.first, entry.second, {}, {}});
    webClient().send(std::move(request), [url, callBack = std::move(callBack)](web::WebRequest& r) {
        if (r.result() != web::WebResult::Success) {
            Log::error("UpLoadImageToServer {}: {}", web::addressForLog(url), r.error());
            if (callBack)
                callBack({}, kUploadFailed);
            return;
        }
        if (callBack)
            callBack(r.body(), kUploadOk);
    });
}

}  // namespace pc::resources
