#pragma once

#include <QPixmap>

namespace twinscope::pe {

// The 16 x 16 pictures of the collapsible lists, embedded in the program and loaded once:
// the glyphs of a folded and an unfolded group, the empty picture of a plain row, and the
// picture of a file's top-level groups.
struct TreeImages {
    QPixmap collapsed;
    QPixmap expanded;
    QPixmap blank;
    QPixmap module;
};
const TreeImages& treeImages();

} // namespace twinscope::pe
