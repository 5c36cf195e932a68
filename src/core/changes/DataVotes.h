#pragma once

#include <cstdint>
#include <vector>

#include "core/changes/AddressMap.h"
#include "core/changes/CodePieces.h"
#include "core/changes/Sides.h"

namespace twinscope::changes {

// Where the data that code names went, as the code that lined up tells it: each place of the
// first file's data goes with the place of the second file that most of the alike instructions
// naming it name there. Data alone cannot always tell: variables that hold nothing yet (.bss,
// zeros) have no content to line up by, and structures alike but for the addresses in them
// (exception and type data, repeated) line up with the wrong twin. A place is taken as moved
// only as far as several places moved, named from more than one function (a block of data
// behind one that was put in or grew): the function whose instructions now name other
// variables would else vote its own change away.
class DataVotes {
public:
    DataVotes(const Side& a, const Side& b) : a_(a), b_(b) {}

    // `at`: where the first file's instruction that names `ta` lies.
    void vote(std::uint32_t ta, std::uint32_t tb, std::uint32_t at);
    // The addresses of two instructions that lined up.
    void vote(const Units& ua, const CodeUnit& x, const Units& ub, const CodeUnit& y)
    {
        if (x.refCount == y.refCount)
            for (std::uint8_t k = 0; k < x.refCount; ++k)
                vote(ua.refs[x.refBegin + k], ub.refs[y.refBegin + k], x.rva);
    }

    // The places that won, into `map` ahead of what the data lined up.
    void into(AddressMap& map);

private:
    static constexpr std::uint32_t kMinShifted = 3;   // places that moved as far
    static constexpr std::uint32_t kMinFunctions = 2; // functions that name them

    struct Vote {
        std::uint64_t places; // the first file's place << 32 | the second file's
        std::uint32_t function; // the first file's, that names them
    };

    const Side& a_;
    const Side& b_;
    std::vector<Vote> votes_;
};

} // namespace twinscope::changes
