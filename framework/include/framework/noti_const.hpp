#pragma once

#include <string>
#include <string_view>

#include "framework/message.hpp"

namespace pc::framework {

/// The frame's message names.
struct NotiConst {
    static constexpr std::string_view START_UP = "StartUp";
    static constexpr std::string_view DISPATCH_MESSAGE = "DispatchMessage";
    static constexpr std::string_view UPDATE_MESSAGE = "UpdateMessage";
    static constexpr std::string_view UPDATE_EXTRACT = "UpdateExtract";
    static constexpr std::string_view UPDATE_DOWNLOAD = "UpdateDownload";
    static constexpr std::string_view UPDATE_PROGRESS = "UpdateProgress";
};

/// A notice of the download worker: its name and parameter. A value; any thread.
struct NotiData {
    NotiData(std::string name, MessageBody param)
        : evName(std::move(name)), evParam(std::move(param)) {}
    /// "NotiData(<evName>)": the text a message carrying it shows as its body.
    std::string toString() const { return "NotiData(" + evName + ")"; }

    std::string evName;
    MessageBody evParam;
};

}  // namespace pc::framework
