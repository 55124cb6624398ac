#include "patch_content.h"

#include <sys/stat.h>

#include "axp/updater.h"
#include "axp/zip_writer.h"
#include "platform/file_system.h"

namespace qgpatch {

std::string PatchContent::Script() const {
    std::string text;
    for (const AXP::ScriptCommand& c : commands) text += AXP::FormatScriptLine(c) + "\r\n";
    return text;
}

bool WritePatchPackage(const std::string& gbkPath, AXP::PackageForm form,
                       const PatchContent& content) {
    const std::string zip = gbkPath + ".zip.tmp";
    const std::string script = content.Script();
    // A sealed package is compressed as a whole with LZMA, which does better on stored
    // members than on deflated ones.
    const bool deflate = form != AXP::PackageForm::kSealed;
    AXP::ZipWriter writer;
    bool ok = writer.Create(zip) &&
              writer.Add(AXP::kCommandEntryName, script.data(), script.size(), deflate);
    for (auto it = content.members.begin(); ok && it != content.members.end(); ++it) {
        const auto mode = content.modes.find(it->first);
        ok = writer.Add(it->first, it->second.data(), it->second.size(), deflate,
                        mode != content.modes.end() ? mode->second : 0);
    }
    ok = ok && writer.Finish();
    if (ok) {
        ok = form == AXP::PackageForm::kSealed ? AXP::Updater().ConvertPackageForm(zip, gbkPath)
                                               : AXP::ScramblePackageFile(zip, gbkPath);
    }
    platform::DeleteFileAt(zip);
    return ok;
}

bool RecordFileMode(const std::string& nativePath, const std::string& member,
                    PatchContent& content) {
    struct stat st;
    if (stat(nativePath.c_str(), &st) != 0) return false;
    content.modes[member] = static_cast<uint32_t>(st.st_mode & 0777);
    return true;
}

}  // namespace qgpatch
