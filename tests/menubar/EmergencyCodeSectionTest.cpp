// test-main: gui
#include "menubar/EmergencyCodeSection.h"

#include "menubar/LinkLabel.h"
#include "menubar/MenuBarView.h"
#include "menubar/PanelStyle.h"
#include "support/FakeLocalAuthentication.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace vellomar {
namespace {

using Method = DisarmAuthenticator::Method;

// Members are built in declaration order, so the settings file exists before the code that stores
// into it, and the code before the section that shows it; a fresh temporary folder gives each test
// an empty settings file.
struct EmergencyCodeSectionTest : ::testing::Test {
    QTemporaryDir folder;
    platform::UserDefaults defaults{folder.filePath(QStringLiteral("defaults.json"))};
    test::ManualClock clock;
    EmergencyCode code{defaults, clock};
    EmergencyCodeSection section{code};

    void SetUp() override
    {
        // On the panel's fill, as it is drawn there.
        QPalette palette = section.palette();
        palette.setColor(QPalette::Window, background());
        section.setPalette(palette);
        // The section must be shown, because find returns only visible children and a hidden
        // section hides them all.
        section.show();
    }

    // Returns the first visible child with that object name, or null; a child of the same name
    // that is hidden reads as absent.
    template <typename T> T* find(const char* name)
    {
        QCoreApplication::processEvents(); // replaced controls go at the next turn
        for (T* child : section.findChildren<T*>(QLatin1String(name)))
            if (child->isVisible())
                return child;
        return nullptr;
    }
    // Reads the label as it now stands, for comparison with the static explanation(set, method).
    QString explanation() { return find<QLabel>("explanation")->text(); }
    // Null once the editor has closed: the tests assert on it before each use.
    QPointer<QLineEdit> openEditor()
    {
        // When the section is not editable the click opens nothing, and the returned pointer is
        // null.
        find<LinkLabel>("setCode")->click();
        return find<QLineEdit>("codeField");
    }
    // Types the code after the chord, as the owner would while locked.
    bool enters(const QString& digits)
    {
        // Indexed by digitValue(), so entry 0 is sent for '0', entry 1 for '1' and so on; callers
        // pass only digit strings.
        static const quint16 digitKeys[] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
        code.handleKey(2, 0x1C0000);
        for (QChar digit : digits)
            code.handleKey(digitKeys[digit.digitValue()], 0);
        // The value of this last key is what tells whether the typed code was accepted.
        return code.handleKey(36, 0);
    }

    // The section drawn at 2x on the panel's background, as the owner sees it; kept beside the
    // test binaries.
    static constexpr int scale = 2;
    QImage render(const QString& name)
    {
        test::drainEvents(); // replaced controls show, then are laid out
        // The width is the panel's content width and the height the size hint; activating the
        // layout places the children before pixelsOf reads their positions.
        section.resize(MenuBarView::contentWidth, section.sizeHint().height());
        section.layout()->activate();
        // The image is scale times the widget's size with a device pixel ratio of scale, so
        // drawing happens in points at 2x: a 300x80 section gives a 600x160 image.
        QImage image(section.size() * scale, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        // Filled first, so the parts the section leaves transparent carry the same ground the
        // pixel checks compare against.
        image.fill(background());
        section.render(&image);
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts/menubar");
        QDir().mkpath(folder);
        EXPECT_TRUE(image.save(QStringLiteral("%1/emergency-code-%2@%3x.png").arg(folder, name).arg(scale)));
        return image;
    }
    QColor background() const { return PanelStyle::color(VellomarColors::shared().bgSurface, section); }
    // Where a control lies in the rendered image.
    QRect pixelsOf(const QWidget* control) const
    {
        // The control's top-left is mapped into section coordinates, then scaled: a control at
        // (10, 20) sized 40x12 covers the pixels (20, 40) to 80x24.
        return QRect(control->mapTo(&section, QPoint()) * scale, control->size() * scale);
    }
};

// The largest difference in one channel.
int distance(const QColor& a, const QColor& b)
{
    // Channels are compared one by one and alpha is ignored: (255, 0, 0) against (250, 10, 0)
    // gives 10.
    return std::max(
        {std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// How far each column of `area` stands out from `ground` at its strongest pixel; 0 where nothing
// is drawn.
std::vector<int> columnStrengths(const QImage& image, const QRect& area, const QColor& ground)
{
    std::vector<int> strengths;
    // One entry per column from area.left() to area.right(), both included, each the strongest
    // pixel found from top to bottom.
    for (int x = area.left(); x <= area.right(); ++x) {
        int strongest = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            strongest = std::max(strongest, distance(image.pixelColor(x, y), ground));
        strengths.push_back(strongest);
    }
    return strengths;
}

// How much of a colour drawn on `ground` shows at the strongest pixel of `area`: 1 where the
// colour is drawn at full strength, 0 where nothing is.
double shownFraction(const QImage& image, const QRect& area, const QColor& ground, const QColor& color)
{
    const std::vector<int> columns = columnStrengths(image, area, ground);
    // Strongest column over the colour's full distance from the ground: a colour 100 from the
    // ground whose strongest pixel stands 40 out gives 0.4.
    return double(*std::max_element(columns.begin(), columns.end())) / distance(color, ground);
}

TEST(EmergencyCodeSectionText, ExplanationBySetAndMethod)
{
    struct Case {
        bool set;
        Method method;
        QString text;
    };
    // The texts are built from the authenticator's titles, so only those words follow a method's
    // name.
    const QString fingerprint = DisarmAuthenticator::title(Method::touchID);
    const QString password = DisarmAuthenticator::title(Method::password);
    const Case cases[] = {
        {true, Method::none,
         "No fingerprint or password on this computer: this code is how you disarm. The shortcut gives you "
         "15 "
         "seconds to type it."},
        {true, Method::touchID,
         "A backup if " + fingerprint +
             " doesn't work while locked. Five wrong codes switch it off until you arm "
             "again."},
        {true, Method::password,
         "A backup if " + password +
             " doesn't work while locked. Five wrong codes switch it off until you arm again."},
        {false, Method::none,
         "This computer has no fingerprint or login password. Set a 4-8 digit code to be able to arm."},
        {false, Method::touchID,
         "Optional: a 4-8 digit backup to disarm without " + fingerprint + " while the keyboard is locked."},
        {false, Method::password,
         "Optional: a 4-8 digit backup to disarm without " + password + " while the keyboard is locked."},
    };
    // Set and method are streamed on failure, so the failing case can be told apart.
    for (const Case& c : cases)
        EXPECT_EQ(EmergencyCodeSection::explanation(c.set, c.method), c.text) << c.set << int(c.method);
}

TEST_F(EmergencyCodeSectionTest, TypedDraftsAndWhatSaveDoes)
{
    struct Case {
        const char* typed;
        bool saveEnabled;
    };
    // Too short, a letter, a space, nine digits, then the two bounds of 4 and 8 digits.
    const Case cases[] = {{"123", false},       {"12a4", false}, {"12 45", false},
                          {"123456789", false}, {"1234", true},  {"12345678", true}};
    for (const Case& c : cases) {
        // Cleared each round, so isSet reflects only this case's save.
        code.clear();
        const QPointer<QLineEdit> field = openEditor();
        ASSERT_TRUE(field) << "no editor";
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        QTest::keyClicks(field, QLatin1String(c.typed));
        const QPointer<LinkLabel> save = find<LinkLabel>("save");
        ASSERT_TRUE(save) << "the editor closed while typing " << c.typed;
        EXPECT_EQ(save->isEnabled(), c.saveEnabled) << c.typed;
        QTest::keyClick(field, Qt::Key_Return);
        // Return stores only a valid draft; an invalid one leaves the section editing.
        EXPECT_EQ(code.isSet(), c.saveEnabled) << c.typed;
        EXPECT_EQ(section.isEditing(), !c.saveEnabled) << c.typed;
        if (c.saveEnabled) {
            EXPECT_EQ(find<QLineEdit>("codeField"), nullptr);
            // Entering the same digits through the key path shows that what was stored matches
            // what was typed.
            EXPECT_TRUE(enters(QLatin1String(c.typed))) << "the stored salt and hash accept the code";
        } else {
            const QPointer<QLineEdit> draft = find<QLineEdit>("codeField");
            ASSERT_TRUE(draft) << "the editor closed on the invalid draft " << c.typed;
            EXPECT_EQ(draft->text(), QLatin1String(c.typed)) << "the draft stays";
            const QPointer<LinkLabel> cancel = find<LinkLabel>("cancel");
            ASSERT_TRUE(cancel);
            // Cancel closes the editor, so the next round's openEditor starts from a closed
            // section.
            cancel->click();
        }
    }
}

TEST_F(EmergencyCodeSectionTest, SaveButtonMatchesReturnAndNoDigitReachesTheLog)
{
    test::LogCapture logs;
    // With no other unlock method and no code, the unset text for Method::none must show.
    section.setUnlockMethod(Method::none);
    EXPECT_EQ(explanation(), EmergencyCodeSection::explanation(false, Method::none));
    const QPointer<QLineEdit> field = openEditor();
    ASSERT_TRUE(field) << "no editor";
    QTest::keyClicks(field, QStringLiteral("48213"));
    const QPointer<LinkLabel> save = find<LinkLabel>("save");
    ASSERT_TRUE(save) << "the editor closed while typing";
    save->click();
    EXPECT_TRUE(code.isSet());
    EXPECT_FALSE(section.isEditing());
    EXPECT_EQ(explanation(), EmergencyCodeSection::explanation(true, Method::none));
    // Once a code exists, the link's label carries the change wording.
    EXPECT_TRUE(find<LinkLabel>("setCode")->text().contains(QStringLiteral("CHANGE")));
    // Every captured record is searched for the first four digits, so even part of the code in a
    // log fails the test.
    for (const platform::LogRecord& record : logs.records())
        EXPECT_FALSE(record.revealedMessage.contains(QStringLiteral("4821")))
            << record.revealedMessage.toStdString();
    // A missing value counts as empty and passes.
    EXPECT_FALSE(
        defaults.stringValue(QStringLiteral("emergencyCodeHash")).value_or(QString()).contains(u"48213"));
}

TEST_F(EmergencyCodeSectionTest, RemoveAndCancel)
{
    ASSERT_TRUE(code.setCode(QStringLiteral("9999")));
    // After removal there is nothing left to remove, so the link itself goes.
    find<LinkLabel>("remove")->click();
    EXPECT_FALSE(code.isSet());
    EXPECT_EQ(find<LinkLabel>("remove"), nullptr);
    EXPECT_TRUE(find<LinkLabel>("setCode")->text().contains(QStringLiteral("SET")));
    // No unlock method was given here, so the expectation rests on the section's starting method
    // being touchID.
    EXPECT_EQ(explanation(), EmergencyCodeSection::explanation(false, Method::touchID));

    const QPointer<QLineEdit> field = openEditor();
    ASSERT_TRUE(field) << "no editor";
    QTest::keyClicks(field, QStringLiteral("5678"));
    const QPointer<LinkLabel> cancel = find<LinkLabel>("cancel");
    ASSERT_TRUE(cancel) << "the editor closed while typing";
    // Cancel discards the draft: the code stays unset and the next editor opens empty.
    cancel->click();
    EXPECT_FALSE(code.isSet());
    const QPointer<QLineEdit> reopened = openEditor();
    ASSERT_TRUE(reopened) << "no editor the second time";
    EXPECT_EQ(reopened->text(), QString()) << "reopening starts empty";
}

TEST_F(EmergencyCodeSectionTest, AnOpenEditorKeepsItsDraftUntilSaveOrCancel)
{
    const QPointer<QLineEdit> field = openEditor();
    ASSERT_TRUE(field) << "no editor";
    QTest::keyClicks(field, QStringLiteral("12"));
    // Arming from the shortcut, a refresh that finds another unlock method, the code changed
    // by another road: the explanation follows, the editor stays as it is.
    section.setEditable(false);
    section.setUnlockMethod(Method::none);
    ASSERT_TRUE(code.setCode(QStringLiteral("9999")));
    EXPECT_TRUE(section.isEditing());
    // The very same QLineEdit, not a rebuilt one, which is why the two typed digits survive.
    EXPECT_EQ(find<QLineEdit>("codeField"), field.data());
    ASSERT_TRUE(field) << "the editor closed";
    EXPECT_EQ(field->text(), QStringLiteral("12"));
    EXPECT_EQ(explanation(), EmergencyCodeSection::explanation(true, Method::none));

    // Typing goes on in the kept draft, which becomes 1234, a valid code.
    QTest::keyClicks(field, QStringLiteral("34"));
    const QPointer<LinkLabel> save = find<LinkLabel>("save");
    ASSERT_TRUE(save) << "the editor closed while typing";
    EXPECT_TRUE(save->isEnabled()) << "editability does not reach the editor";
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(section.isEditing());
    // The saved draft replaced the 9999 set while editing, so 1234 is now the code accepted.
    EXPECT_TRUE(enters(QStringLiteral("1234")));
    find<LinkLabel>("setCode")->click();
    // The editor is closed, and editability, set false earlier, now stops the link from opening
    // it.
    EXPECT_FALSE(section.isEditing()) << "the links follow editability once the editor is closed";
}

TEST_F(EmergencyCodeSectionTest, DisabledLinksAndSaveFadeOnceAndSaveIsInset)
{
    const VellomarColors& colors = VellomarColors::shared();
    const auto color = [&](const PaletteColor& named) { return PanelStyle::color(named, section); };
    // Text is blended with a gamma, so a faded text lands near its opacity rather than on it;
    // the glyphs' strongest pixels are fully covered at 2x.
    constexpr double textTolerance = 0.07;

    ASSERT_TRUE(code.setCode(QStringLiteral("1234")));
    section.setEditable(false);
    // Not editable, both links must draw at about 0.4 of their colours' strength over the
    // background.
    const QImage links = render(QStringLiteral("links-not-editable"));
    EXPECT_NEAR(
        shownFraction(links, pixelsOf(find<LinkLabel>("setCode")), background(), color(colors.watchStrong)),
        0.4, textTolerance);
    EXPECT_NEAR(
        shownFraction(links, pixelsOf(find<LinkLabel>("remove")), background(), color(colors.alertStrong)),
        0.4, textTolerance);

    section.setEditable(true);
    const QPointer<QLineEdit> field = openEditor();
    ASSERT_TRUE(field) << "no editor";
    QTest::keyClicks(field, QStringLiteral("123"));
    // Three digits make an invalid draft, drawn with its Save pill at half strength.
    const QImage invalid = render(QStringLiteral("editor-invalid-draft"));
    const QPointer<LinkLabel> save = find<LinkLabel>("save");
    ASSERT_TRUE(save) << "the editor closed while typing";
    const QRect pill = pixelsOf(save);
    // Above the text, where only the pill's fill is drawn.
    const auto fillOf = [&](const QImage& image) {
        // scale pixels below the pill's top edge, one point in, at its horizontal centre.
        return image.pixelColor(pill.center().x(), pill.top() + scale);
    };
    const QColor watch = color(colors.watch);
    const QColor halfway = fillOf(invalid);
    // Half opacity over the background lands on the mean of the two colours, within 2 per channel:
    // a red of 0 over a red of 200 gives about 100.
    EXPECT_NEAR(halfway.red(), (watch.red() + background().red()) / 2.0, 2);
    EXPECT_NEAR(halfway.green(), (watch.green() + background().green()) / 2.0, 2);
    EXPECT_NEAR(halfway.blue(), (watch.blue() + background().blue()) / 2.0, 2);
    // The band of the text, clear of the rounded corners and the edge.
    const QRect text =
        pill.adjusted(scale, pill.height() / 2 - 3 * scale, -scale, -pill.height() / 2 + 3 * scale);
    // The text is measured against the halfway fill, so a text faded again by its own opacity
    // would show near 0.25 rather than 0.5.
    EXPECT_NEAR(shownFraction(invalid, text, halfway, color(colors.textOnAccent)), 0.5, textTolerance)
        << "the text fades with its pill, not twice";

    // The text's inset from each side of the pill, in points: 10, give or take the letters'
    // own side bearings and the tracking after the last one.
    const std::vector<int> columns = columnStrengths(invalid, text, halfway);
    // Columns above half the strongest count as text; the first such from the left and from the
    // right give the two insets.
    const int threshold = *std::max_element(columns.begin(), columns.end()) / 2;
    const auto first = std::find_if(columns.begin(), columns.end(), [&](int c) { return c > threshold; });
    const auto last = std::find_if(columns.rbegin(), columns.rend(), [&](int c) { return c > threshold; });
    // The band starts scale pixels inside the pill, so adding scale and dividing by it gives
    // points: a first text column at index 18 gives (18 + 2) / 2 = 10.
    EXPECT_NEAR(double(first - columns.begin() + scale) / scale, 10, 1.5);
    EXPECT_NEAR(double(last - columns.rbegin() + scale) / scale, 10, 2);

    ASSERT_TRUE(field) << "the editor closed while drawn";
    QTest::keyClick(field, Qt::Key_4);
    // A fourth digit makes the draft valid, and the fill must then equal the watch colour exactly,
    // with no fade left.
    EXPECT_EQ(fillOf(render(QStringLiteral("editor-valid-draft"))), watch) << "a valid draft: full strength";
}

TEST_F(EmergencyCodeSectionTest, LinksDoNothingUnlessEditable)
{
    ASSERT_TRUE(code.setCode(QStringLiteral("1234")));
    section.setEditable(false);
    // Not editable, neither link has any effect: the code stays set and no editor opens.
    find<LinkLabel>("remove")->click();
    EXPECT_TRUE(code.isSet());
    find<LinkLabel>("setCode")->click();
    EXPECT_FALSE(section.isEditing());
}

} // namespace
} // namespace vellomar
