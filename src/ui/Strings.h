// The tool's user-visible texts: one global per text, named by its catalogue key, holding the English
// default until a translation catalogue replaces it at start.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace qf {

// X(key, English default) for every translatable text. Lines of multi-line texts are separated by CR LF.
// clang-format off
#define QF_RESOURCE_STRINGS(X) \
    X(rsagodays, "%d days ago") \
    X(rsagohrs, "%d hrs. ago") \
    X(rsagomin, "%d min. ago") \
    X(rsagosec, "%d sec. ago") \
    X(rsbtnabort, "Cancel") \
    X(rsbtnadddir, "Add folder…") \
    X(rsbtnbuildfingerprints, "Build fingerprints") \
    X(rsbtncleanup, "Cleanup (remove orphans)") \
    X(rsbtncleardb, "Clear database…") \
    X(rsbtncompact, "Compact") \
    X(rsbtncompactsimdb, "Compact sim.db") \
    X(rsbtndeleteselected, "Delete selected") \
    X(rsbtnfastscan, "Add new from directories") \
    X(rsbtnfindsimilars, "Find similars") \
    X(rsbtnopenini, "Open INI file") \
    X(rsbtnrefresh, "Refresh") \
    X(rsbtnremovedir, "Remove folder") \
    X(rsbtnrescan, "Re-scan existing") \
    X(rsbtnsavesettings, "Save settings") \
    X(rsbtnscandirs, "Scan directories") \
    X(rsbtnsearchdupes, "Find duplicates") \
    X(rsbtnselectnewer, "Select newer") \
    X(rsbtnunselectall, "Unselect all") \
    X(rschkdetectdeleted, "Detect delete/move") \
    X(rschkforcerebuild, "Force rebuild") \
    X(rschksimenabled, "Enable similarity search (Similars tab)") \
    X(rscolbitrate, "Bitrate") \
    X(rscolduration, "Duration") \
    X(rscolfiledate, "File date") \
    X(rscolformat, "Format") \
    X(rscolheight, "Height") \
    X(rscolpath, "Path") \
    X(rscolscore, "Score") \
    X(rscolsize, "Size") \
    X(rscolwidth, "Width") \
    X(rsdbnotavailable, "Database not available.") \
    X(rsdlgcleanupconfirm, "All entries whose file no longer exists will be deleted.\r\n" \
      "This may take a while for large databases. Continue?") \
    X(rsdlgcleanupfailed, "The cleanup could not finish: the cache could not be read or changed\r\n" \
      "(in use by another program, or write-protected?).\r\n" \
      "%d orphaned entries deleted.") \
    X(rsdlgcleanupresult, "%d orphaned entries deleted.") \
    X(rsdlgclearconfirm, "WARNING: All cache entries will be deleted!\r\n" \
      "Total Commander should be closed.\r\n" \
      "Really continue?") \
    X(rsdlgclearsuccess, "Database successfully cleared.") \
    X(rsdlgdeleteconfirm, "Permanently delete %d file(s)?") \
    X(rsdlgdeletelosecopies, "%d group(s) lose every copy.") \
    X(rsdlgdupesfound, "%d duplicate group(s), %d files — redundant: %s") \
    X(rsdlgfileleftaside, "The file\r\n" \
      "%s\r\n" \
      "was not deleted, but another file has taken its name meanwhile. It is kept as\r\n" \
      "%s") \
    X(rsdlgfilterbackend, "Shared libraries|*.so;*.so.*|All files|*.*") \
    X(rsdlgfilterdb, "SQLite Database|*.db;*.sqlite|All files|*.*") \
    X(rsdlgfilterffprobe, "ffprobe program|ffprobe*|All files|*.*") \
    X(rsdlgfolderends, "The folder's path begins or ends with a blank or stands in quotes, which the INI file " \
      "cannot keep; it was not added:\r\n" \
      "%s") \
    X(rsdlgfolderlinebreak, "The folder's name holds a line break, which the INI file cannot keep; it was not " \
      "added:\r\n" \
      "%s") \
    X(rsdlgfoldertoolong, "The folder's path is longer than %d characters, which the INI file cannot keep; it " \
      "was not added:\r\n" \
      "%s") \
    X(rsdlgfpffmpeg, "Fingerprints cannot be built: ffmpeg cannot be run.\r\n" \
      "%s") \
    X(rsdlgfpsimdb, "Fingerprints cannot be stored: the similarity database cannot be written.\r\n" \
      "%s\r\n" \
      "%s") \
    X(rsdlgfptempfolder, "Fingerprints cannot be built: the temporary folder cannot take ffmpeg's files.\r\n" \
      "%s") \
    X(rsdlgnodupes, "No duplicates found.") \
    X(rsdlgnofiles, "No files selected.") \
    X(rsdlgnoini, "No Quillfin.ini found.\r\n" \
      "Create new INI at:\r\n" \
      "%s?") \
    X(rsdlgnosimilars, "No similar files found.") \
    X(rsdlgpairslosebothfiles, "%d pair(s) lose both files.") \
    X(rsdlgsavefailed, "The settings could not be saved to %s:\r\n" \
      "%s") \
    X(rsdlgsavesuccess, "Settings saved.\r\n" \
      "Plugin changes (fields, backend, strategy) take effect\r\n" \
      "after restarting Total Commander.\r\n" \
      "Language changes take effect after restarting this tool.") \
    X(rsdlgselectbackend, "Select MediaInfo.dll / ffprobe.exe") \
    X(rsdlgselectdb, "Select database path") \
    X(rsdlgselectdir, "Select video directory") \
    X(rsdlgsimilarsfound, "%d similar pair(s) found.") \
    X(rsdlgvalueends, "%s: the text begins or ends with a blank or stands in quotes, which the INI file " \
      "cannot keep.\r\n" \
      "Nothing was saved.") \
    X(rsdlgvaluelinebreak, "%s: the text holds a line break, which the INI file cannot keep.\r\n" \
      "Nothing was saved.") \
    X(rsdlgvaluetoolong, "%s: the text is longer than %d characters, which the INI file cannot keep.\r\n" \
      "Nothing was saved.") \
    X(rsdupegroup, "Group %d") \
    X(rsfieldabitrate, "Audio bitrate") \
    X(rsfieldalbum, "Album") \
    X(rsfieldallaudiostr, "All audio as string") \
    X(rsfieldallvideostr, "All video as string") \
    X(rsfieldartist, "Artist") \
    X(rsfieldaudiobrmode, "Bitrate mode") \
    X(rsfieldaudiochannels, "Channels") \
    X(rsfieldaudiocodec, "Audio codec") \
    X(rsfieldaudiofmtendianness, "Byte order") \
    X(rsfieldaudiofmtsign, "Sign type") \
    X(rsfieldaudioformat, "Audio format") \
    X(rsfieldaudiolangcode, "Language code") \
    X(rsfieldaudioresolution, "Bits per sample") \
    X(rsfieldaudiosamplingrate, "Sample rate (Hz)") \
    X(rsfieldaudiostreamcount, "Audio streams") \
    X(rsfieldcontainer, "Container") \
    X(rsfielddar, "Aspect ratio") \
    X(rsfieldduration, "Duration") \
    X(rsfieldheight, "Height (px)") \
    X(rsfieldimgbpp, "Bits per pixel") \
    X(rsfieldimgdpi, "DPI") \
    X(rsfieldimgheight, "Height") \
    X(rsfieldimgorientation, "Orientation") \
    X(rsfieldimgparameters, "Parameters") \
    X(rsfieldimgpixels, "Pixel count") \
    X(rsfieldimgratio, "Aspect ratio") \
    X(rsfieldimgwidth, "Width") \
    X(rsfieldoverallbitrate, "Overall bitrate") \
    X(rsfieldperformer, "Performer") \
    X(rsfieldphotocamera, "Camera") \
    X(rsfieldphotodatetimeorig, "Date/time original") \
    X(rsfieldphotoflash, "Flash") \
    X(rsfieldphotofnumber, "F-number") \
    X(rsfieldphotofocallength35mm, "Focal length (35mm equiv.)") \
    X(rsfieldphotogps, "GPS location") \
    X(rsfieldphotohasthumbnail, "Has thumbnail") \
    X(rsfieldphotoiso, "ISO sensitivity") \
    X(rsfieldphotomanufacturer, "Writing hardware") \
    X(rsfieldphotoshutterspeed, "Shutter speed") \
    X(rsfieldrecordeddate, "Recorded date") \
    X(rsfieldtitle, "Title") \
    X(rsfieldtracknumber, "Track number") \
    X(rsfieldvbitrate, "Video bitrate") \
    X(rsfieldvideocodec, "Video codec") \
    X(rsfieldvideofps, "Frame rate (fps)") \
    X(rsfieldvideoframecount, "Frame count") \
    X(rsfieldvideorotation, "Rotation (°)") \
    X(rsfieldwidth, "Width (px)") \
    X(rsformcaption, "Quillfin — Settings & Maintenance") \
    X(rslangauto, "Auto (system language)") \
    X(rslangenglish, "English") \
    X(rslanggerman, "German") \
    X(rslblaudioext, "Audio extensions:") \
    X(rslblbackend, "Backend:") \
    X(rslblbackendpath, "Backend path:") \
    X(rslbldbpath, "Database path:") \
    X(rslbldupesfilter, "Filter:") \
    X(rslbldupeshint, "Finds files with identical hash (requires hash key strategy).") \
    X(rslblgraysize, "Gray size:") \
    X(rslblimageext, "Image extensions:") \
    X(rslblkeystrategy, "Key strategy:") \
    X(rslbllanguage, "Language:") \
    X(rslblparsespeed, "Parse speed:") \
    X(rslblreadahead, "Read-ahead laziness (0=off):") \
    X(rslblsimilarshint, "Finds visually similar files using perceptual hash + SSIM.") \
    X(rslblsimmedia, "Media:") \
    X(rslblssimmode, "Mode:") \
    X(rslblstarting, "Starting…") \
    X(rslblthreshold, "Threshold (bits):") \
    X(rslblthumbmode, "Thumb mode:") \
    X(rslblvideoext, "Video extensions:") \
    X(rsleftasidefile, "%s (its name was %s)") \
    X(rsmenubuildfpfolder, "Build fingerprints for this folder only") \
    X(rsmenudeletefile, "Delete file…") \
    X(rsmenuopenfolder, "Open containing folder") \
    X(rsmenurescanfolder, "Rescan this folder only") \
    X(rsreasoncrashed, "reader crashed") \
    X(rsreasonmemory, "memory bound") \
    X(rsreasonnobackend, "no backend") \
    X(rsreasonnohelper, "no helper") \
    X(rsreasontimelimit, "time limit") \
    X(rssecfieldsaudio, "Audio") \
    X(rssecfieldsgeneral, "General") \
    X(rssecfieldsimage, "Image") \
    X(rssecfieldsphoto, "Photo") \
    X(rssecfieldsvideo, "Video") \
    X(rssecgeneral, "General") \
    X(rssecsavedfields, "Saved fields") \
    X(rssimilargroup, "Pair %d — Score: %.1f%%") \
    X(rssimmediaboth, "video + image") \
    X(rssimmediaimage, "image only") \
    X(rssimmediavideo, "video only") \
    X(rsssimmodeboth, "both") \
    X(rsssimmodephash, "pHash only") \
    X(rsssimmodessim, "SSIM only") \
    X(rsstatsaudiocodecs, "--- Audio codecs (Top 15) ---") \
    X(rsstatsaudiocount, "Audio files:        %d") \
    X(rsstatsaudiolangs, "--- Audio languages (Top 15) ---") \
    X(rsstatsaudiolongest, "--- Longest audio files (Top 10) ---") \
    X(rsstatscontainers, "--- Containers (Top 15) ---") \
    X(rsstatsdbsize, "DB size:            %s") \
    X(rsstatshashdupes, "Hash duplicates:    %d") \
    X(rsstatsheader, "=== Quillfin Cache Statistics ===") \
    X(rsstatsimagecount, "Image files:        %d") \
    X(rsstatsimgbpp, "--- Bits per channel ---") \
    X(rsstatsimgformats, "--- Formats (Top 15) ---") \
    X(rsstatsimglargest, "--- Largest images (Top 10) ---") \
    X(rsstatsimgorient, "--- Orientations ---") \
    X(rsstatsnewestscan, "Newest scan:        %s") \
    X(rsstatsoldestscan, "Oldest scan:        %s") \
    X(rsstatstoplargest, "--- Largest files (Top 10) ---") \
    X(rsstatstoplongest, "--- Longest files (Top 10) ---") \
    X(rsstatstopshortest, "--- Shortest files (Top 10) ---") \
    X(rsstatstotalentries, "Total entries:      %d") \
    X(rsstatsvideocodecs, "--- Video codecs (Top 15) ---") \
    X(rsstatsvideocount, "Video files:        %d") \
    X(rsstatusabort, "Abort requested…") \
    X(rsstatuscachereplaced, "The cache file was replaced during the scan; nothing more was written to it.") \
    X(rsstatuscleaned, "Cleanup: %d orphaned entries deleted.") \
    X(rsstatuscleaning, "Running cleanup…") \
    X(rsstatuscleanupfailed, "Cleanup failed: %d orphaned entries deleted.") \
    X(rsstatuscleared, "Database cleared.") \
    X(rsstatuscompacted, "Database compacted.") \
    X(rsstatuscompacting, "Compacting database…") \
    X(rsstatusdeleted, "%d file(s) deleted.") \
    X(rsstatusdeletederr, "%d deleted, %d errors (file in use?).") \
    X(rsstatusdeletederrwhy, "%d deleted, %d errors.") \
    X(rsstatusdiradded, "Directory added: ") \
    X(rsstatusdirlisted, "Directory already listed: %s") \
    X(rsstatusfilenotread, "Not read (%s): %s") \
    X(rsstatusfpcancelled, "Fingerprint build cancelled: %d of %d files processed.") \
    X(rsstatusfpdone, "Fingerprints built: %d files processed.") \
    X(rsstatusfpfailed, "%d failed.") \
    X(rsstatusfpprogress, "Fingerprints: %d / %d") \
    X(rsstatushelpermissing, "The extraction helper %s cannot be started.") \
    X(rsstatusleftaside, "Left aside by an interrupted deletion: %s") \
    X(rsstatusleftasidecount, "%d files left aside by an interrupted deletion were not read: %s") \
    X(rsstatusnobackend, "The backend %s cannot be loaded.") \
    X(rsstatusnotdeleteddiffers, "%d not deleted: content differs from the kept copies.") \
    X(rsstatusnotdeletedkeptgone, "%d not deleted: the kept copy is gone or in use.") \
    X(rsstatusnotdeletednocopy, "%d not deleted: no kept copy present.") \
    X(rsstatusnotdeletedother, "%d other errors (file in use?).") \
    X(rsstatusnotdeletedsamefile, "%d not deleted: the kept copy is the same file.") \
    X(rsstatusnotdeletedsamepair, "%d not deleted: the other file of its pair is the same file.") \
    X(rsstatusnotread, "%d files could not be read.") \
    X(rsstatusnotstored, "%d files could not be stored: %s") \
    X(rsstatusprogress, "%d / %d processed") \
    X(rsstatusrefreshed, "Statistics updated.") \
    X(rsstatusrescandone, "Rescan complete: %d files processed.") \
    X(rsstatussaved, "Saved — changes take effect after TC restart.") \
    X(rsstatussavefailed, "Settings not saved: %s") \
    X(rsstatussimdbcompacted, "similar.db compacted.") \
    X(rsstatussimsearching, "Comparing fingerprints…") \
    X(rstabdupes, "Duplicates") \
    X(rstaboverview, "Overview") \
    X(rstabrescan, "Rescan") \
    X(rstabsettings, "Settings") \
    X(rstabsimilars, "Similars") \
    X(rsunknown, "unknown")
// clang-format on

#define QF_DECLARE_RESOURCE_STRING(name, english) extern std::string name;
// Each X entry becomes an extern declaration of one mutable std::string global, and the English
// default is dropped here. Strings.cpp expands the same list to define each global with its
// English default as its first value, and builds its table from that list too. Adding or removing
// a text therefore takes one X line. Because the globals are plain non-const strings, whatever was
// last assigned to them, a catalogue's translation or the default, is what every reader sees.
QF_RESOURCE_STRINGS(QF_DECLARE_RESOURCE_STRING)
#undef QF_DECLARE_RESOURCE_STRING

#define QF_COUNT_RESOURCE_STRING(name, english) +1
inline constexpr size_t ResourceStringCount = 0 QF_RESOURCE_STRINGS(QF_COUNT_RESOURCE_STRING);
#undef QF_COUNT_RESOURCE_STRING

// One row of ResourceStrings, tying a catalogue key to the global it fills and to that global's
// English default. Strings.cpp builds the rows from the same X list that defines the globals, so
// there is exactly one row per global, and ResourceStringCount rows in all. ResetResourceStrings
// walks these rows and assigns English through Value.
struct TResourceString {
    // Made by stringizing the X entry's name (#name), so it is always the exact identifier of the
    // global that Value points at. It is a string literal, so it lives for the whole program.
    const char* Name;    // the key without "ustrings.", e.g. "rsbtnrefresh"
    // The address of the global defined in Strings.cpp, stable for the whole run. Assigning
    // through it changes the text for every later reader, but text a widget has already copied in
    // keeps its old value.
    std::string* Value;  // the global that the window reads
    // The same literal that gave the global its first value, so after ResetResourceStrings the
    // global holds exactly what it held at start-up. Multi-line defaults keep their CR LF
    // separators here.
    const char* English; // the default, also the fall-back match in a catalogue
};

// Every text once, in key order.
extern const std::array<TResourceString, ResourceStringCount> ResourceStrings;

// Puts every text back to its English default.
void ResetResourceStrings();

} // namespace qf
