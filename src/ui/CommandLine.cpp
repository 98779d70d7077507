// The command-line switches and their handling once the window is up.
#include "ui/CommandLine.h"

#include <QListWidget>
#include <QTabWidget>
#include <QTimer>

#include "config/Config.h"
#include "config/TextFormat.h"
#include "platform/Platform.h"
#include "scan/ScanCore.h"
#include "ui/DisplayFormat.h"
#include "ui/Strings.h"
#include "ui/ToolMain.h"

namespace qf {

TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
    TCommandLine result;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string arg = LowerAscii(args[i]);
        if (arg == "/add" || arg == "--add") {
            // The next argument is the folder whatever it looks like, even a switch.
            if (i + 1 < args.size()) result.Folder = args[++i];
        } else if (arg == "/rescan" || arg == "--rescan") {
            result.Mode = ScanModeFolders;
        } else if (arg == "/fastscan" || arg == "--fastscan") {
            result.Mode = ScanModeNew;
        }
    }
    return result;
}

void TMainForm::CmdLineTimerTick() {
    CmdLineTimer->stop();
    HandleCommandLine();
}

void TMainForm::HandleCommandLine() {
    TCommandLine cmd = ParseCommandLine(CommandLineArguments());
    // A folder named from a shell is meant from the folder the shell is in: kept as given, every later scan
    // would walk it from wherever that scan starts and store paths that the plugin, which looks files up
    // by their full paths, never finds.
    cmd.Folder = AbsoluteFromCurrentFolder(cmd.Folder);
    // A shell completes a folder's name with a separator; listed twice, the folder would be read twice.
    while (cmd.Folder.size() > 1 && cmd.Folder.back() == '/')
        cmd.Folder.pop_back();

    if (!cmd.Folder.empty() && !FolderStorable(cmd.Folder)) {
        // An unattended run is judged by its exit code; a scan it asks for still runs.
        ApplicationExitCode = 1;
    } else if (!cmd.Folder.empty()) {
        // Runs started together each read the INI file at their start, and each save writes the whole list:
        // the list is read again under a lock that every run's add takes, so that no run drops a folder
        // another one has added meanwhile.
        const TFolderLock iniLock(ExtractFilePathW(IniPath));
        TDynStringW stored;
        if (ReadRescanFolders(IniPath, stored)) {
            FolderList->clear();
            for (const std::string& folder : stored)
                AddFolderItem(folder);
        }
        const QString folder = FolderDisplayText(cmd.Folder);
        bool listed = false;
        for (int i = 0; i < FolderList->count() && !listed; ++i)
            listed = FolderList->item(i)->text().compare(folder, Qt::CaseInsensitive) == 0;
        if (!listed) AddFolderItem(cmd.Folder);
        SaveFolderList();
        // An unattended run is judged by its exit code; a scan it asks for still runs. A folder that was
        // listed already, in whatever letter case, is no failure, but neither was it added.
        if (!StoreConfig())
            ApplicationExitCode = 1;
        else if (listed)
            SetStatus(Format(rsstatusdirlisted, PathDisplayText(cmd.Folder)));
        else
            SetStatus(rsstatusdiradded + PathDisplayText(cmd.Folder));
    }

    if (cmd.Mode) {
        AutoCloseAfterScan = true;
        PageControl->setCurrentWidget(TabRescan);
        // All scan folders; the window closes itself when the scan has ended.
        StartRescan(*cmd.Mode, {});
    } else {
        close();
    }
}

} // namespace qf
