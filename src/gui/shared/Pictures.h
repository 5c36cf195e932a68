#pragma once

#include <cstdint>

#include <QIcon>
#include <QPixmap>

namespace twinscope::app {

// The program's own pictures, embedded as resources; loadPictures() makes them available.
void loadPictures();
QIcon toolBarIcon(int buttonId);
QPixmap bannerPicture();
QIcon applicationIcon();

// The picture of the colour button: a square of the highlight colour (0x00BBGGRR).
QPixmap colourButtonPicture(std::uint32_t colour);

} // namespace twinscope::app
