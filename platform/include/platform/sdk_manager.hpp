#pragma once

#include "framework/app_const.hpp"
#include "framework/base.hpp"

namespace pc::platform {

/// The bridge to the phone host's SDK layer. This build has no phone host:
/// the edition number it reports is the settings' "edition", read at the
/// manager's first frame (0 before that, as a phone host would report it only
/// once its bridge runs). Main thread only.
class SDKManager : public framework::Manager, public framework::IEditionSource {
  public:
    PC_OBJECT_TYPE(SDKManager, framework::Manager)

    /// Registers this manager as the edition source of AppConst.
    void onCreate() override;
    /// Reads the edition number from the current application's settings.
    void onFirstFrame() override;
    void onDestroy() override;

    /// The edition number the host reported; 0 until the first frame.
    int currentChannel() const override { return m_currentChannel; }

  private:
    int m_currentChannel = 0;
};

}  // namespace pc::platform
