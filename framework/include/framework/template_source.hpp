#pragma once

#include <functional>
#include <string_view>

namespace pc::content {
class Template;
}

namespace pc::framework {

/// The asset service as the frame sees it: loads one object template by
/// asset address. The asset service (registered as "ResourceManager", a layer
/// above the frame) implements it; the frame finds it through the facade.
class ITemplateSource {
  public:
    virtual ~ITemplateSource() = default;
    /// Main thread. Requests the object template at `resPath` ("bundle@asset")
    /// and returns at once. `done` runs once on the main thread with the
    /// template, or with nullptr when none loaded; the template lives during
    /// the call. False, and `done` is dropped uncalled, when the address does
    /// not split into bundle and asset.
    virtual bool loadObjectTemplate(std::string_view resPath,
                                    std::function<void(content::Template*)> done) = 0;
};

}  // namespace pc::framework
