/*
 * Matches the entries of two opened releases, compares the matched files byte by byte and then,
 * for PE files, by what changed inside them, and returns the verdicts in order of importance.
 * compareReleases builds the pair list on the calling thread in several passes, then worker
 * threads take pairs by index and hand them to judge, each result going into its own slot.
 * ByteBudget limits how much the running comparisons hold together. The pairs point into the two
 * releases, so both have to stay unchanged until the call returns. Sorting has to wait until the
 * workers are joined.
 */
#include "core/packages/ReleaseCompare.h"

#include <algorithm>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include "core/changes/FindChanges.h"
#include "core/compare/DiffSearch.h"
#include "core/compare/DifferenceListing.h"
#include "core/compare/NoiseMask.h"
#include "core/pe/NoiseRanges.h"
#include "core/pe/PeImage.h"

namespace twinscope::packages {

const char* verdictText(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Changed:
        return "changed";
    case Verdict::MovedOnly:
        return "moved only";
    case Verdict::Differs:
        return "differs";
    case Verdict::OnlyFirst:
        return "only in first";
    case Verdict::OnlySecond:
        return "only in second";
    case Verdict::Unreadable:
        return "cannot be read";
    case Verdict::NoiseOnly:
        return "build noise only";
    case Verdict::Identical:
        return "identical";
    }
    return "";
}

// These strings are identifiers for the JSON output, so changing one changes what its readers have
// to look for, unlike the wording in verdictText.
const char* verdictKey(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Changed:
        return "changed";
    case Verdict::MovedOnly:
        return "movedOnly";
    case Verdict::Differs:
        return "differs";
    case Verdict::OnlyFirst:
        return "onlyFirst";
    case Verdict::OnlySecond:
        return "onlySecond";
    case Verdict::Unreadable:
        return "unreadable";
    case Verdict::NoiseOnly:
        return "noiseOnly";
    case Verdict::Identical:
        return "identical";
    }
    return "";
}

namespace {

std::string baseName(const std::string& path)
{
    const auto cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Absent bytes and a failed parse both give nullopt, so a damaged PE file is handled from here on
// like a file of some other kind.
std::optional<pe::PeImage> asImage(std::shared_ptr<const pe::FileBytes> bytes,
                                   const std::string& path)
{
    if (!bytes)
        return std::nullopt;
    auto parsed = pe::parseImage(std::move(bytes), path);
    if (auto* image = std::get_if<pe::PeImage>(&parsed))
        return std::move(*image);
    return std::nullopt;
}

// Loads and parses the file for a yes or no and drops the image, so a pair that passes is parsed
// again in judge.
bool isPe(const ReleaseEntry& e)
{
    return e.readable() && asImage(e.bytes(), e.path).has_value();
}

// The judgement of one pair, both sides present.
void judge(const ReleaseEntry& a, const ReleaseEntry& b, PairVerdict& out)
{
    out.size1 = a.size;
    out.size2 = b.size;
    if (!a.readable() || !b.readable()) {
        out.verdict = Verdict::Unreadable;
        out.problem = !a.readable() ? "first: " + a.problem : "second: " + b.problem;
        return;
    }
    const auto x = a.bytes(), y = b.bytes();
    // bytes() also gives null for an empty entry held in memory, so null counts as a failed read
    // only when the recorded size is not zero.
    if ((!x && a.size != 0) || (!y && b.size != 0)) {
        out.verdict = Verdict::Unreadable;
        out.problem = !x ? "first: could not be read" : "second: could not be read";
        return;
    }
    // The size test for 0 has to come before the dereferences, since both pointers may be null for
    // empty entries. Returning here leaves the verdict at its default, Identical, and `pe` at
    // false even for two PE files.
    if (a.size == b.size && (a.size == 0 || !compare::streamFirstDifference(*x, *y, 0, 0, a.size)))
        return; // identical
    auto first = asImage(x, a.path), second = asImage(y, b.path);
    // An empty file against one with content also ends here: its null bytes give no image, so the
    // pair is judged as differing bytes.
    if (!first || !second) {
        out.verdict = Verdict::Differs;
        return;
    }
    out.pe = true;
    // Noise is masked by position, comparing offset n with offset n, which makes sense only while
    // both files have the same length. PE files of different sizes go straight to the change
    // search.
    if (a.size == b.size) {
        const compare::NoiseMask noise(pe::noiseRanges(*first), pe::noiseRanges(*second));
        if (!compare::firstDifferenceIn(*first, *second, 0, 0, static_cast<std::int64_t>(a.size),
                                        &noise)) {
            out.verdict = Verdict::NoiseOnly;
            return;
        }
    }
    changes::ChangeOptions summary;
    summary.summaryOnly = true;
    out.summary = changes::findChanges(*first, *second, summary).summary;
    // The bytes are known to differ outside the noise, or in length, by now. A summary without any
    // change therefore means moved content, not equal files.
    out.verdict = out.summary.anyChange() ? Verdict::Changed : Verdict::MovedOnly;
}

// Bytes held by the pairs being compared: a pair starts when what it needs fits in the budget
// beside the others, or when it would be alone.
class ByteBudget {
  public:
    explicit ByteBudget(std::uint64_t budget) : budget_(budget) {}
    void take(std::uint64_t n)
    {
        std::unique_lock lock(mutex_);
        // The test for 0 lets a pair larger than the whole budget run by itself; without it such a
        // pair would wait forever. Nothing else starts beside it until it gives its bytes back.
        free_.wait(lock, [&] { return used_ == 0 || used_ + n <= budget_; });
        used_ += n;
    }
    void give(std::uint64_t n)
    {
        {
            std::lock_guard lock(mutex_);
            used_ -= n;
        }
        // All waiters are woken because their needs differ: the one a single notification reached
        // might still not fit while another would.
        free_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable free_;
    std::uint64_t budget_, used_ = 0;
};

} // namespace

ReleaseComparison compareReleases(const Release& first, const Release& second,
                                  const ReleaseOptions& options)
{
    ReleaseComparison out;
    out.problem1 = first.problem;
    out.problem2 = second.problem;

    struct Pair {
        const ReleaseEntry* a = nullptr;
        const ReleaseEntry* b = nullptr;
    };
    std::vector<Pair> pairs;
    std::map<std::string, const ReleaseEntry*> bySecondPath;
    std::vector<const ReleaseEntry*> leftB;
    // emplace keeps the first entry of a path, so later repeats go directly to the left-over list
    // and cannot take the match by path.
    for (const ReleaseEntry& e : second.entries)
        if (!bySecondPath.emplace(e.path, &e).second)
            leftB.push_back(
                &e); // a second entry of a path is listed too, as the first release's are
    std::vector<const ReleaseEntry*> leftA;
    for (const ReleaseEntry& e : first.entries) {
        const auto it = bySecondPath.find(e.path);
        if (it != bySecondPath.end() && it->second != nullptr) {
            pairs.push_back({&e, it->second});
            // Null marks the entry as taken. A repeated path in the first release then finds null
            // and is left over, and the loop below collects just the entries that were not
            // matched.
            it->second = nullptr;
        } else {
            leftA.push_back(&e);
        }
    }
    for (const auto& [path, e] : bySecondPath)
        if (e != nullptr)
            leftB.push_back(e);

    // PE files left over, paired by name where each name is left over once on each side (a
    // folder renamed), then by name without its digits in the same way (a DLL whose name
    // carries its version: "ggml.v0.7.0.dll" and "ggml.v0.9.0.dll").
    std::vector<const ReleaseEntry*> onlyA, onlyB;
    // Groups what is left on both sides by `key` and pairs a group that has exactly one PE file on
    // each side; other groups pass whole into restA and restB. It reads leftA and leftB by
    // reference, so those must be replaced with the rest of one pass before the next begins.
    const auto pairBy = [&](const auto& key, std::vector<const ReleaseEntry*>& restA,
                            std::vector<const ReleaseEntry*>& restB) {
        std::map<std::string,
                 std::pair<std::vector<const ReleaseEntry*>, std::vector<const ReleaseEntry*>>>
            byName;
        for (const ReleaseEntry* e : leftA)
            byName[key(e->path)].first.push_back(e);
        for (const ReleaseEntry* e : leftB)
            byName[key(e->path)].second.push_back(e);
        for (auto& [name, sides] : byName) {
            // The counts are tested first because isPe has to load the file. Two files called
            // "helper.dll" on one side make the match ambiguous, so none of that group is paired.
            if (sides.first.size() == 1 && sides.second.size() == 1 && isPe(*sides.first[0]) &&
                isPe(*sides.second[0])) {
                pairs.push_back({sides.first[0], sides.second[0]});
                continue;
            }
            restA.insert(restA.end(), sides.first.begin(), sides.first.end());
            restB.insert(restB.end(), sides.second.begin(), sides.second.end());
        }
    };
    std::vector<const ReleaseEntry*> restA, restB;
    pairBy([](const std::string& path) { return baseName(path); }, restA, restB);
    leftA = std::move(restA);
    leftB = std::move(restB);
    pairBy(
        [](const std::string& path) {
            // Both "ggml.v0.7.0.dll" and "ggml.v0.9.0.dll" become "ggml.v...dll" and meet in one
            // group. "avx2.dll" and "avx512.dll" in one release also share a key, "avx.dll", which
            // leaves them unpaired.
            std::string name = baseName(path);
            std::erase_if(name, [](char c) { return c >= '0' && c <= '9'; });
            return name;
        },
        onlyA, onlyB);
    std::sort(onlyA.begin(), onlyA.end(),
              [](const auto* l, const auto* r) { return l->path < r->path; });
    std::sort(onlyB.begin(), onlyB.end(),
              [](const auto* l, const auto* r) { return l->path < r->path; });
    for (const ReleaseEntry* e : onlyA)
        pairs.push_back({e, nullptr});
    for (const ReleaseEntry* e : onlyB)
        pairs.push_back({nullptr, e});

    // Sized before the threads start, so the references the workers hold into it stay valid and no
    // lock is needed for writing a result.
    out.pairs.resize(pairs.size());
    // What comparing a pair holds at most: the two files, and the working set of `changes`'
    // summary, some three to four times their size (44 MB for two DLLs of 6.4 and 6.7 MB that
    // differ throughout). A pair starts when its cost fits beside the others' in twice the
    // largest file and 64 MiB, or when it would be alone.
    constexpr std::uint64_t kCostPerByte = 6;
    std::uint64_t largest = 0;
    for (const Pair& p : pairs)
        largest = std::max({largest, p.a ? p.a->size : 0, p.b ? p.b->size : 0});
    // With a largest file of 10 MiB the budget is 84 MiB. Two files of 1 MiB cost 12 MiB, so seven
    // such pairs fit at once, while two of 10 MiB cost 120 MiB and run alone.
    ByteBudget budget(2 * largest + (std::uint64_t{64} << 20));

    std::mutex next;
    std::size_t taken = 0;
    const auto work = [&] {
        for (;;) {
            std::size_t i = 0;
            {
                std::lock_guard lock(next);
                if (taken == pairs.size())
                    return;
                i = taken++;
            }
            const Pair& p = pairs[i];
            PairVerdict& v = out.pairs[i];
            if (p.a)
                v.first = p.a->path;
            if (p.b)
                v.second = p.b->path;
            // A file without a partner is settled from its entry alone; its bytes are not loaded,
            // so it takes nothing from the budget.
            if (!p.a || !p.b) {
                const ReleaseEntry& only = p.a ? *p.a : *p.b;
                v.verdict = p.a ? Verdict::OnlyFirst : Verdict::OnlySecond;
                (p.a ? v.size1 : v.size2) = only.size;
                // Being unreadable outranks being on one side only, so a symbolic link found just
                // in the first release is listed as Unreadable.
                if (!only.readable()) {
                    v.verdict = Verdict::Unreadable;
                    v.problem = (p.a ? "first: " : "second: ") + only.problem;
                }
                continue;
            }
            const std::uint64_t need = kCostPerByte * (p.a->size + p.b->size);
            budget.take(need);
            // An exception leaving a thread's function would end the program, and one that skipped
            // the give below would leave other workers waiting for bytes that are never returned.
            try {
                judge(*p.a, *p.b, v);
            } catch (const std::exception& e) {
                v.verdict = Verdict::Unreadable;
                v.problem = std::string("could not be compared: ") + e.what();
            }
#if defined(__GLIBC__)
            // What the pair's comparison freed goes back to the system: each thread has heap
            // arenas of its own, and a big pair's freed memory in one would stay held while the
            // other thread's next pair grows another.
            ::malloc_trim(0);
#endif
            budget.give(need);
        }
    };
    // Between 1 and 16, so a request for 0 threads still compares. The calling thread is one of
    // them, which is why the loop below starts at 1.
    const unsigned threads = std::max(1u, std::min<unsigned>(options.threads, 16));
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t)
        helpers.emplace_back(work);
    work();
    for (std::thread& t : helpers)
        t.join();

    // Verdicts sort by their numeric value, so the order of the enumerators is the order of the
    // report. Among changed files, one with 12 changed functions comes before one with 3; ties,
    // and all other verdicts, go by path, using the second release's path when the first is empty.
    std::stable_sort(out.pairs.begin(), out.pairs.end(),
                     [](const PairVerdict& l, const PairVerdict& r) {
                         if (l.verdict != r.verdict)
                             return l.verdict < r.verdict;
                         if (l.verdict == Verdict::Changed &&
                             l.summary.functionsChanged != r.summary.functionsChanged)
                             return l.summary.functionsChanged > r.summary.functionsChanged;
                         const std::string& lp = l.first.empty() ? l.second : l.first;
                         const std::string& rp = r.first.empty() ? r.second : r.first;
                         return lp < rp;
                     });
    return out;
}

} // namespace twinscope::packages
