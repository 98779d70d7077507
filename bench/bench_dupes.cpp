// The Duplicates page on a large cache: 10,000 groups of three files (30,000 file rows) read from a cache
// file and filled into the list, filled from the rows in memory, refiltered when the filter timer fires, and
// checked by Select newer; the window is shown on the offscreen platform and each figure includes the repaint
// that follows.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>

#include <memory>
#include <string>

#include "platform/Platform.h"
#include "support/TempDir.h"
#include "ui/Dialogs.h"
#include "ui/ToolMain.h"

using namespace qf;

namespace {

constexpr int GroupCount = 10000;
constexpr int GroupSize = 3;

// Paths spread over 100 folders; every tenth group has a file in a folder named "keep".
TDupArr MakeDupes() {
    TDupArr dupes;
    dupes.reserve(GroupCount * GroupSize);
    for (int g = 0; g < GroupCount; ++g)
        for (int f = 0; f < GroupSize; ++f) {
            TDupRec d;
            const bool keep = g % 10 == 0 && f == 1;
            d.Path = "/media/videos/" + std::string(keep ? "keep" : "folder") + std::to_string(g % 100) +
                     "/Holiday clip " + std::to_string(g) + "-" + std::to_string(f) + ".mkv";
            d.Hash = 1000 + g;
            d.Size = 1000000 + g * 17;
            d.MTime = UnixTimeToFileTime(1600000000 + (g * 7 + f * 13) % 1000, 0);
            d.DurationMs = 60000 + g;
            d.Container = "Matroska";
            d.VCodec = "AVC";
            d.Width = 1920;
            d.Height = 1080;
            d.VBitrateKbps = 4500;
            dupes.push_back(std::move(d));
        }
    return dupes;
}

// One window for all runs, on its Duplicates page, without its start-up (no INI file, no cache).
TMainForm& Window() {
    static TMainForm* form = [] {
        TFormEnv env;
        env.Dialogs = std::make_shared<TUnattendedDialogs>();
        env.Arguments = std::vector<std::string>();
        auto* f = new TMainForm(env);
        f->show();
        f->PageControl->setCurrentWidget(f->TabDupes);
        f->Dupes = MakeDupes();
        QCoreApplication::processEvents();
        return f;
    }();
    return *form;
}

void SetFilter(TMainForm& form, const char* text) {
    form.EdDupesFilter->setText(QString::fromLatin1(text));
    form.TmrDupesFilter->stop();
}

// The window with every row listed, unchecked.
TMainForm& Unfiltered() {
    TMainForm& form = Window();
    SetFilter(form, "");
    form.PopulateDupes();
    return form;
}

// Find duplicates as the button runs it: the query on a cache file holding the rows, then the list.
void BM_FindAndFill(benchmark::State& state) {
    static test::TTempDir dir;
    static const bool filled = [] {
        if (!DbInit(dir.File("cache.db"))) return false;
        std::vector<TVideoMeta> metas;
        for (const TDupRec& d : MakeDupes()) {
            TVideoMeta m;
            m.Path = d.Path;
            m.Hash = d.Hash;
            m.Size = d.Size;
            m.MTime = d.MTime;
            m.DurationMs = d.DurationMs;
            m.Container = d.Container;
            m.VCodec = d.VCodec;
            m.Width = d.Width;
            m.Height = d.Height;
            m.VBitrateKbps = d.VBitrateKbps;
            metas.push_back(std::move(m));
        }
        return UpsertFiles(metas) == static_cast<int32_t>(metas.size());
    }();
    if (!filled) {
        state.SkipWithError("the cache could not be filled");
        return;
    }
    TMainForm& form = Window();
    SetFilter(form, "");
    for (auto _ : state) {
        form.FindDupesClick();
        QCoreApplication::processEvents();
    }
    state.counters["rows"] = form.LvDupes->model()->rowCount();
}

void BM_FillList(benchmark::State& state) {
    TMainForm& form = Window();
    SetFilter(form, "");
    for (auto _ : state) {
        form.PopulateDupes();
        QCoreApplication::processEvents();
    }
    state.counters["rows"] = form.LvDupes->model()->rowCount();
}

// Arg 0: a filter every group matches; 1: one that every tenth group matches.
void BM_Refilter(benchmark::State& state) {
    TMainForm& form = Unfiltered();
    const char* filter = state.range(0) == 0 ? "holiday" : "keep";
    for (auto _ : state) {
        SetFilter(form, filter);
        form.DupesFilterTimer();
        QCoreApplication::processEvents();
    }
    state.counters["rows"] = form.LvDupes->model()->rowCount();
}

void BM_SelectNewer(benchmark::State& state) {
    TMainForm& form = Unfiltered();
    for (auto _ : state) {
        form.DupSelectNewerClick();
        QCoreApplication::processEvents();
    }
    state.counters["rows"] = form.LvDupes->model()->rowCount();
}

} // namespace

BENCHMARK(BM_FindAndFill)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FillList)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Refilter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelectNewer)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    EnsureUtf8CharacterLocale();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
