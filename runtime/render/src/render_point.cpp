#include "runtime/render/render_point.hpp"

#include <algorithm>
#include <vector>

#include "runtime/app/atomic_file.hpp"
#include "runtime/app/log.hpp"
#include "runtime/content/asset.hpp"
#include "runtime/render/camera.hpp"
#include "runtime/render/render_texture.hpp"
#include "runtime/render/target.hpp"

namespace pc::render {

namespace {

struct Shot {
    std::filesystem::path file;
    ScreenshotDone done;
};

// Requests for the next render point. A request made while a render point
// runs (from a camera hook) waits for the next one.
std::vector<Shot>& pending() {
    static std::vector<Shot> shots;
    return shots;
}

void tell(const Shot& shot, const std::string& error) {
    if (shot.done)
        shot.done(error);
}

void writeShots(std::vector<Shot>& shots) {
    for (const Shot& shot : shots) {
        Screen* s = screen();
        if (!s) {
            tell(shot, "there is no screen to take");
            continue;
        }
        std::string png = content::encodePng(s->width(), s->height(), s->pixels());
        if (png.empty()) {
            tell(shot, "the screen could not be encoded");
            continue;
        }
        std::string error = app::writeFileAtomically(shot.file, png);
        tell(shot, error);
    }
}

}  // namespace

void renderFrame() {
    std::vector<Shot> due = std::move(pending());
    pending().clear();

    std::vector<Camera*> cameras = Camera::allCameras();
    // Cameras drawing into textures go first, so that the ones drawing to the
    // screen show this frame's pictures of them.
    std::stable_sort(cameras.begin(), cameras.end(), [](const Camera* a, const Camera* b) {
        bool ta = a->targetTexture() != nullptr;
        bool tb = b->targetTexture() != nullptr;
        if (ta != tb)
            return ta;
        if (a->depth() != b->depth())
            return a->depth() < b->depth();
        return a->serial() < b->serial();
    });
    std::vector<scene::Handle<Camera>> handles(cameras.begin(), cameras.end());
    for (const scene::Handle<Camera>& c : handles) {
        // A hook of an earlier camera may have destroyed or disabled a later one.
        if (Camera* camera = c.get(); camera && camera->isActiveAndEnabled())
            camera->render();
    }
    RenderTexture::endFrameTemporaries();
    writeShots(due);
}

void requestScreenshot(std::filesystem::path file, ScreenshotDone done) {
    pending().push_back({std::move(file), std::move(done)});
}

bool screenshotPending() {
    return !pending().empty();
}

void cancelScreenshots(const std::string& reason) {
    std::vector<Shot> shots = std::move(pending());
    pending().clear();
    for (const Shot& shot : shots)
        tell(shot, reason);
}

}  // namespace pc::render
