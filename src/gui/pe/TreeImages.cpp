#include "gui/pe/TreeImages.h"

// The pictures are compiled into the GUI library, a static one: their registration has to be
// pulled in by hand.
static void registerTreePictures()
{
    Q_INIT_RESOURCE(tree);
}

namespace twinscope::pe {

const TreeImages& treeImages()
{
    static const TreeImages images = [] {
        registerTreePictures();
        const auto load = [](const char* name) {
            return QPixmap(QStringLiteral(":/tree/") + QLatin1String(name));
        };
        return TreeImages{load("collapsed.png"), load("expanded.png"), load("blank.png"),
                          load("module.png")};
    }();
    return images;
}

} // namespace twinscope::pe
