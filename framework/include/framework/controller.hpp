#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/interfaces.hpp"
#include "runtime/scene/object.hpp"

namespace pc::framework {

/// The command and view registry, and the running of a message.
///
/// Any thread: both maps are guarded by the controller's lock, taken only
/// while a command class is looked up or the listening views are collected.
/// Commands and views run on the sender's thread, outside the lock, so they
/// may send messages and register themselves.
///
/// A view that is a scene object (a component) is held through a handle and
/// skipped once it is destroyed or pending destruction; such views may only
/// be sent messages on the main thread, like everything else of the scene.
class Controller : public IController {
  public:
    /// A standalone controller (tests); the program uses Instance().
    Controller();
    ~Controller() override = default;
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    /// Any thread. The one controller of the process, created on first use;
    /// never destroyed.
    static IController& Instance();
    /// Any thread. Drops every trace of `view` from the one controller (a view
    /// that dies calls this); unlike RemoveViewCommand the entry goes too.
    static void forgetView(IView& view);
    /// Tests only, main thread, while no other thread sends: empties the one
    /// controller's command and view registries (nothing when it does not
    /// exist yet).
    static void resetInstanceForTests();

    /// Any thread. Stores the class for the name, replacing an earlier one.
    void RegisterCommand(std::string_view messageName, CommandType commandType) override;
    /// Any thread. A new view gets every name in order (duplicates kept); a
    /// known view gets the names its list does not hold yet, appended.
    void RegisterViewCommand(IView& view, const std::vector<std::string>& commandNames) override;
    /// The sender's thread. Runs a fresh command of the name's class, or else
    /// every view listening for the name, in first-registration order. An
    /// exception of the command or a view reaches the caller; the views after
    /// a failing one are not called.
    void ExecuteCommand(IMessage& message) override;
    /// Any thread. Removing an unknown name does nothing.
    void RemoveCommand(std::string_view messageName) override;
    /// Any thread. Removes the first occurrence of each name from a known
    /// view's list; the view's entry stays even when its list empties.
    void RemoveViewCommand(IView& view, const std::vector<std::string>& commandNames) override;
    /// Any thread.
    bool HasCommand(std::string_view messageName) override;

    /// Any thread. The names `view` listens to, in order (tests, tools).
    std::vector<std::string> viewCommands(IView& view);
    /// Any thread. Drops `view`'s entry entirely.
    void removeView(IView& view);

  protected:
    /// Creates both maps empty; called by the constructor.
    virtual void InitializeController();

  private:
    struct ViewEntry {
        IView* view = nullptr;
        scene::Handle<scene::Object> object;  // set when the view is a scene object
        bool isObject = false;
        std::vector<std::string> names;
    };
    ViewEntry* findView(IView& view);

    std::mutex m_syncRoot;
    std::map<std::string, CommandType, std::less<>> m_commandMap;
    // In first-registration order, which is the order views are called in.
    std::vector<ViewEntry> m_viewCmdMap;

    static std::atomic<Controller*> m_instance;
    static std::mutex m_staticSyncRoot;
};

}  // namespace pc::framework
