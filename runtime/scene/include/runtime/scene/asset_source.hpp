#pragma once

#include <string>
#include <string_view>

#include "runtime/scene/object.hpp"

namespace pc::scene {

/// Where the asset fields of a scene or template file find what they name:
/// "name" in the file's own bundle (a template copied from a bundle), or
/// "bundle@name" in a loaded bundle. The content library fills it; the scene
/// library only hands it to the field setters while a file is built.
class AssetSource {
  public:
    virtual ~AssetSource() = default;
    /// Main thread. The asset `name` whose type is or derives from `type`, in
    /// `bundle` ("" for the file's own bundle); nullptr with the reason in `why`.
    virtual Object* find(std::string_view bundle, std::string_view name, const TypeInfo& type,
                         std::string& why) const = 0;

    /// Main thread. The source of the file being built now: the one given to
    /// the load or instantiate call, else the fallback; nullptr when neither.
    static const AssetSource* current();
    /// Main thread. The source used when a load names none (the loaded
    /// bundles, for files that have no bundle of their own). nullptr clears.
    static void setFallback(const AssetSource* source);

    /// Main thread. Makes `source` current for the life of the scope.
    class Scope {
      public:
        explicit Scope(const AssetSource* source);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        const AssetSource* m_previous;
        bool m_previousSet;
    };
};

}  // namespace pc::scene
