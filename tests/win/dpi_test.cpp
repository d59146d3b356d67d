// dpi_test.cpp -- scaling the 96-DPI design of the forms to other pixel densities: the rounding rule, the
// install dialog scaled to 144 DPI and back, and a move to a monitor of another DPI (WM_DPICHANGED).

#include <gtest/gtest.h>

#include <windows.h>

#include "Unit3.h"

namespace {

TEST(FormScaling, ValuesRoundHalfAwayFromZero)
{
    const struct {
        int value, to, from, want;
    } cases[] = {
        {89, 144, 96, 134},  {25, 144, 96, 38},   {439, 144, 96, 659}, {85, 144, 96, 128}, {-11, 144, 96, -17},
        {-48, 144, 96, -72}, {344, 120, 96, 430}, {17, 120, 96, 21},   {134, 96, 144, 89}, {8, 96, 96, 8},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.want, ScaleToDpi(c.value, c.to, c.from)) << c.value << " at " << c.to << "/" << c.from;
}

// A control's rectangle in its form's client coordinates.
RECT RectOf(TControl *c)
{
    RECT r;
    GetWindowRect(c->Handle(), &r);
    MapWindowPoints(nullptr, GetParent(c->Handle()), (POINT *)&r, 2);
    return r;
}

struct Design {
    TControl *c;
    int x, y, w, h;  // w, h 0: a label sized to its text
};

// Checks that every control of form sits at its design rectangle scaled to dpi, and that labels are one line
// of the scaled font high.
void ExpectLayoutAt(TForm3 *form, int dpi)
{
    EXPECT_EQ(dpi, form->PixelsPerInch());
    EXPECT_EQ(ScaleToDpi(439, dpi, 96), form->ClientWidth());
    EXPECT_EQ(ScaleToDpi(85, dpi, 96), form->ClientHeight());
    EXPECT_EQ(ScaleToDpi(-11, dpi, 96), form->Font.Height);
    const Design design[] = {
        {form->Label1, 8, 0, 0, 0},          {form->InstallPath, 8, 16, 329, 21},
        {form->CurrentFile, 8, 40, 0, 0},    {form->ProgressBar1, 8, 56, 329, 17},
        {form->Button3, 344, 8, 89, 25},     {form->Button1, 344, 32, 89, 25},
        {form->Button2, 344, 56, 89, 25},
    };
    for (const Design &d : design) {
        TControl *c = d.c;
        SCOPED_TRACE(c->Caption().c_str());
        RECT r = RectOf(c);
        EXPECT_EQ(ScaleToDpi(d.x, dpi, 96), r.left);
        EXPECT_EQ(ScaleToDpi(d.y, dpi, 96), r.top);
        if (d.w) {
            EXPECT_EQ(ScaleToDpi(d.w, dpi, 96), r.right - r.left);
            EXPECT_EQ(ScaleToDpi(d.h, dpi, 96), r.bottom - r.top);
        } else {
            TEXTMETRICA tm;
            HDC dc = GetDC(nullptr);
            HGDIOBJ old = SelectObject(dc, form->Font.Handle());
            GetTextMetricsA(dc, &tm);
            SelectObject(dc, old);
            ReleaseDC(nullptr, dc);
            EXPECT_EQ(tm.tmHeight, r.bottom - r.top);
        }
        EXPECT_EQ((HFONT)SendMessageA(c->Handle(), WM_GETFONT, 0, 0), form->Font.Handle());
    }
}

class FormScalingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app_.Initialize();
        app_.CreateForm(Form3);
        ASSERT_EQ(nullptr, app_.ErrorText());
        if (Form3->PixelsPerInch() != 96)
            GTEST_SKIP() << "the display is not at 96 DPI";
    }
    void TearDown() override
    {
        app_.DestroyForms();
        Form3 = nullptr;
    }
    TApplication app_;
};

TEST_F(FormScalingTest, InstallDialogScalesTo144DpiAndBack)
{
    ExpectLayoutAt(Form3, 96);
    int labelHeight96 = RectOf(Form3->Label1).bottom - RectOf(Form3->Label1).top;
    Form3->ChangeScale(144, 96);
    ExpectLayoutAt(Form3, 144);
    EXPECT_GT(RectOf(Form3->Label1).bottom - RectOf(Form3->Label1).top, labelHeight96);
    Form3->ChangeScale(96, 144);
    ExpectLayoutAt(Form3, 96);
}

TEST_F(FormScalingTest, MoveToAMonitorOfAnotherDpi)
{
    // The system proposes the new window rectangle; the form takes it and lays its controls out for 120 DPI.
    RECT proposed = {100, 50, 100 + 600, 50 + 160};
    SendMessageA(Form3->Handle(), WM_DPICHANGED, MAKEWPARAM(120, 120), (LPARAM)&proposed);
    RECT r;
    GetWindowRect(Form3->Handle(), &r);
    EXPECT_EQ(proposed.left, r.left);
    EXPECT_EQ(proposed.top, r.top);
    EXPECT_EQ(600, r.right - r.left);
    EXPECT_EQ(120, Form3->PixelsPerInch());
    RECT b = RectOf(Form3->Button1);
    EXPECT_EQ(430, b.left);
    EXPECT_EQ(40, b.top);
    EXPECT_EQ(111, b.right - b.left);
    EXPECT_EQ(31, b.bottom - b.top);
}

}  // namespace
