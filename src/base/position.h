#pragma once
#include <QRect>

#include <array>

namespace kestro {

// The fixed rectangles (client pixels of the start window's content dialog) at which the
// login and update dialogs place their controls. 0-5 are the six picture buttons of both
// dialogs, 6 the login browser, 7-13 the update dialog's notice browser, labels and
// progress page.
class CPosition {
public:
    static constexpr int kCount = 14;
    // Stored as left, top, right, bottom; rect() turns one into a QRect of the same area.
    struct Ltrb {
        int left, top, right, bottom;
    };
    static constexpr std::array<Ltrb, kCount> kRects{{
        {502, 137, 570, 162}, // 0 official site
        {580, 137, 648, 162}, // 1 recharge
        {798, 137, 866, 162}, // 2 forum
        {873, 137, 941, 162}, // 3 customer service
        {920, 121, 938, 140}, // 4 minimise
        {941, 121, 959, 140}, // 5 close
        {482, 175, 952, 495}, // 6 login browser
        {482, 173, 952, 361}, // 7 notice browser
        {512, 430, 572, 445}, // 8 size caption
        {572, 430, 702, 445}, // 9 size text
        {512, 450, 592, 465}, // 10 speed caption
        {572, 450, 652, 465}, // 11 speed text
        {642, 370, 777, 386}, // 12 downloading caption
        {520, 390, 920, 430}, // 13 progress page
    }};

    static QRect rect(int index)
    {
        const Ltrb r = kRects.at(static_cast<size_t>(index));
        return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
    }
};

} // namespace kestro
