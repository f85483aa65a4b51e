// The resumable download as the scripts see it. Unlike most host callbacks,
// the download's callback may be called twice (0 or 2, then 1 or 3), so it is
// held for the whole download and released when its routine ends.

#include <string>
#include <utility>

#include "resources/lua/lua_web_request_download.hpp"
#include "resources/web_request_download.hpp"
#include "runtime/bind/bind.hpp"
#include "runtime/bind/callback.hpp"

namespace pc::resources::lua {

void bindWebRequestDownLoad(bind::ModuleBuilder& module) {
    module.beginClass<WebRequestDownLoad, scene::Behaviour>("WebRequestDownLoad")
        .method("DownLoad",
                [](WebRequestDownLoad& d, std::string url, std::string filePath,
                   bind::Callback callBack) {
                    WebRequestDownLoad::DownLoadCallback host;
                    if (!callBack.empty())
                        host = [callBack = std::move(callBack)](int code) { callBack(code); };
                    d.DownLoad(std::move(url), std::move(filePath), std::move(host));
                })
        .method("GetfileLength", [](const WebRequestDownLoad& d) { return d.GetfileLength(); })
        .property(
            "isStop", [](const WebRequestDownLoad& d) { return d.isStop(); },
            [](WebRequestDownLoad& d, bool stop) { d.setIsStop(stop); })
        .readOnly("progress", [](const WebRequestDownLoad& d) { return d.progress(); })
        .readOnly("isDone", [](const WebRequestDownLoad& d) { return d.isDone(); });
}

}  // namespace pc::resources::lua
