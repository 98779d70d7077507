// The Similars page's pair list with 10,000 pairs (20,000 file rows, each on disk, in the cache and with a
// real JPEG thumbnail): filling and showing it, scrolling a page further, the mass checks, and the hover
// preview following the pointer over the rows.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTabWidget>
#include <QTreeWidget>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/Config.h"
#include "db/CacheDb.h"
#include "db/CacheDbInternal.h"
#include "platform/Platform.h"
#include "similar/Fingerprint.h"
#include "similar/SimilarDb.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"
#include "ui/Dialogs.h"
#include "ui/ToolMain.h"

using namespace qf;
using namespace qf::test;

namespace {

constexpr int PairCount = 10000;

struct TListFixture {
    TTempDir Dir;
    TSimilarPairArr Pairs;
    TMainForm* Form = nullptr;
    std::string Error;
};

// Made once: the files, their cache rows and thumbnails, and a window showing the Similars page.
TListFixture& Fixture() {
    static std::unique_ptr<TListFixture> made;
    if (made) return *made;
    made = std::make_unique<TListFixture>();
    TListFixture& f = *made;
    if (!DbInit(f.Dir.File("cache.db")) || !SimDbInit(f.Dir.File("similar.db"))) {
        f.Error = "cannot open the databases";
        return f;
    }
    // Sixteen different colour thumbnails, made by ffmpeg from generated pictures as a build makes them.
    std::vector<TBytes> thumbs;
    const std::string ffmpeg = FindProgramOnPath("ffmpeg");
    for (uint32_t i = 0; i < 16; ++i) {
        const std::string picture = f.Dir.Write("src/p" + std::to_string(i) + ".jpg",
                                                MakeJpeg({.Width = 320, .Height = 240, .Seed = i}));
        TBytes jpeg;
        if (!ExtractThumbJpeg(picture, ffmpeg, true, 0, jpeg, nullptr)) {
            f.Error = "ffmpeg made no thumbnail";
            return f;
        }
        thumbs.push_back(std::move(jpeg));
    }
    std::vector<TVideoMeta> rows;
    ForceDirectories(f.Dir.File("media"));
    for (int i = 0; i < 2 * PairCount; ++i) {
        const std::string path = f.Dir.File("media/clip" + std::to_string(i) + ".mp4");
        std::ofstream(path, std::ios::binary) << std::string(100 + i % 50, 'x');
        TVideoMeta m;
        m.Path = path;
        m.Size = 100 + i % 50;
        m.DurationMs = 60000 + i;
        m.Width = 1280;
        m.Height = 720;
        m.VBitrateKbps = 2500;
        rows.push_back(m);
        SaveThumbnail(path, thumbs[i % thumbs.size()]);
    }
    UpsertFiles(rows);
    for (int p = 0; p < PairCount; ++p) {
        TSimilarPair pair;
        pair.PathA = rows[2 * p].Path;
        pair.PathB = rows[2 * p + 1].Path;
        pair.Score = 0.9 + (p % 10) / 100.0;
        f.Pairs.push_back(pair);
    }
    TFormEnv env;
    env.Dialogs = std::make_shared<TUnattendedDialogs>();
    f.Form = new TMainForm(env);
    f.Form->PageControl->setCurrentWidget(f.Form->TabSimilars);
    f.Form->show();
    QCoreApplication::processEvents();
    return f;
}

// The fixture, or null with the benchmark skipped when it could not be made.
TListFixture* Ready(benchmark::State& state) {
    TListFixture& f = Fixture();
    if (f.Error.empty()) return &f;
    state.SkipWithError(f.Error.c_str());
    return nullptr;
}

// From the pairs to the first picture of the list on the screen.
void BM_FillAndShow(benchmark::State& state) {
    TListFixture* ready = Ready(state);
    if (!ready) return;
    TListFixture& f = *ready;
    for (auto _ : state) {
        f.Form->PopulateSimilars(f.Pairs);
        f.Form->SimListView->viewport()->repaint();
    }
    state.counters["rows"] = f.Form->SimListView->topLevelItemCount();
}

// One page further down: the newly shown rows' thumbnails are drawn.
void BM_ScrollPage(benchmark::State& state) {
    TListFixture* ready = Ready(state);
    if (!ready) return;
    TListFixture& f = *ready;
    f.Form->PopulateSimilars(f.Pairs);
    QScrollBar* bar = f.Form->SimListView->verticalScrollBar();
    bar->setValue(0);
    for (auto _ : state) {
        bar->setValue(bar->value() + bar->pageStep() < bar->maximum() ? bar->value() + bar->pageStep() : 0);
        f.Form->SimListView->viewport()->repaint();
    }
}

// "Select newer" over every pair (each file's time read from the disk), then "Unselect all".
void BM_SelectNewerUnselectAll(benchmark::State& state) {
    TListFixture* ready = Ready(state);
    if (!ready) return;
    TListFixture& f = *ready;
    f.Form->PopulateSimilars(f.Pairs);
    for (auto _ : state) {
        f.Form->SimSelectNewerClick();
        f.Form->SimUnselectAllClick();
    }
}

// One mouse move over a file row: the row looked up, its thumbnail read, drawn at 200 x 200 and shown.
void BM_HoverMove(benchmark::State& state) {
    TListFixture* ready = Ready(state);
    if (!ready) return;
    TListFixture& f = *ready;
    f.Form->PopulateSimilars(f.Pairs);
    QTreeWidget* list = f.Form->SimListView;
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
    QCoreApplication::processEvents();
    const int rowHeight = list->visualItemRect(list->itemAt(QPoint(10, 10))).height();
    const int visible = list->viewport()->height() / rowHeight;
    int step = 0;
    for (auto _ : state) {
        const QPoint pos(40, rowHeight / 2 + rowHeight * (step++ % visible));
        QMouseEvent move(QEvent::MouseMove, pos, list->viewport()->mapToGlobal(pos), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &move);
    }
}

} // namespace

BENCHMARK(BM_FillAndShow)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScrollPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectNewerUnselectAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HoverMove)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    EnsureUtf8CharacterLocale();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete Fixture().Form;
    DbFinalize();
    SimDbClose();
    return 0;
}
