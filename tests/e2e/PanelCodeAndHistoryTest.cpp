#include "support/AppHarness.h"
#include "support/TrayHost.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

using namespace vellomar::test;

namespace {

// The link colour of "Set code", the Remove link's and the text of the footer's buttons.
constexpr QRgb watchStrong = 0xFFA9831F;
constexpr QRgb alertStrong = 0xFFA8323D;
constexpr QRgb textSecondary = 0xFF3F5D59;
constexpr QRgb panelWhite = 0xFFFFFFFF;

const QString code = QStringLiteral("97531");

std::string lines(AppHarness& app)
{
    return app.lines().join('\n').toStdString();
}

// The smallest rectangle around the pixels of `area` near `colour`.
std::optional<QRect> boundsOf(const QImage& image, const QRect& area, QRgb colour, int tolerance)
{
    QRect bounds;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (isNear(image.pixel(x, y), colour, tolerance))
                bounds |= QRect(x, y, 1, 1);
    if (bounds.isEmpty())
        return std::nullopt;
    return bounds;
}

// The lowest line of link-coloured text in the left half of the panel above the Arm button:
// below the eye types, whose previews hold the same gold, that is the "Set code" link.
std::optional<QRect> setCodeLink(const QImage& image, const QRect& panel, int armRow)
{
    const QRect left(panel.left(), panel.top(), panel.width() / 2, armRow - panel.top() - 20);
    int bottom = -1;
    for (int y = left.bottom(); y >= left.top() && bottom < 0; --y)
        if (countNear(image, QRect(left.left(), y, left.width(), 1), watchStrong, 12) >= 2)
            bottom = y;
    if (bottom < 0)
        return std::nullopt;
    int top = bottom;
    while (countNear(image, QRect(left.left(), top - 1, left.width(), 1), watchStrong, 12) > 0)
        --top;
    return boundsOf(image, QRect(left.left(), top, left.width(), bottom - top + 1), watchStrong, 12);
}

// The words of a line of text on the panel's white: the columns holding ink, split where 4 or
// more columns between them hold none.
QList<QRect> words(const QImage& image, const QRect& band)
{
    QList<QRect> found;
    int gap = 0;
    for (int x = band.left(); x <= band.right(); ++x) {
        const QRect column(x, band.top(), 1, band.height());
        if (countNear(image, column, panelWhite, 48) == column.height()) {
            ++gap;
            continue;
        }
        if (found.isEmpty() || gap >= 4)
            found << column;
        else
            found.last().setRight(x);
        gap = 0;
    }
    return found;
}

// The footer under the Arm button: "Protects an awake computer only.", then History and Quit.
std::optional<QPoint> historyButton(const QImage& image, const QRect& panel, int armRow)
{
    int top = armRow;
    while (top < panel.bottom() &&
           countNear(image, QRect(panel.left(), top, panel.width(), 1), TrayHost::watchGold) > 0)
        ++top;
    while (top < panel.bottom() &&
           countNear(image, QRect(panel.left(), top, panel.width(), 1), textSecondary, 40) == 0)
        ++top;
    int bottom = top;
    while (bottom < panel.bottom() &&
           countNear(image, QRect(panel.left(), bottom + 1, panel.width(), 1), textSecondary, 40) > 0)
        ++bottom;
    const QList<QRect> footer = words(image, QRect(panel.left(), top, panel.width(), bottom - top + 1));
    if (footer.size() < 3)
        return std::nullopt;
    return footer.at(footer.size() - 2).center();
}

// Where `thumbnail` shows in `area` of `image`, its rounded corners left out: a coarse grid of
// points first, every pixel of the inner part where those agree.
std::optional<QPoint> findThumbnail(const QImage& image, const QRect& area, const QImage& thumbnail)
{
    const QRect inner = thumbnail.rect().adjusted(6, 6, -6, -6);
    const auto difference = [&](const QPoint& at, int step) {
        qint64 sum = 0;
        int count = 0;
        for (int y = inner.top(); y <= inner.bottom(); y += step)
            for (int x = inner.left(); x <= inner.right(); x += step) {
                const QRgb shown = image.pixel(at + QPoint(x, y));
                const QRgb expected = thumbnail.pixel(x, y);
                sum += std::abs(qRed(shown) - qRed(expected)) + std::abs(qGreen(shown) - qGreen(expected)) +
                       std::abs(qBlue(shown) - qBlue(expected));
                ++count;
            }
        return double(sum) / (3.0 * count);
    };
    const QRect places = (area & image.rect()).adjusted(0, 0, -thumbnail.width(), -thumbnail.height());
    for (int y = places.top(); y <= places.bottom(); ++y)
        for (int x = places.left(); x <= places.right(); ++x)
            if (difference(QPoint(x, y), 7) < 24 && difference(QPoint(x, y), 1) < 16)
                return QPoint(x, y);
    return std::nullopt;
}

// The first still of the incident as the history row should show it: filling 64 × 48, centred.
QImage expectedThumbnail(const QString& still)
{
    const QImage image =
        QImage(still).scaled(64, 48, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return image.copy((image.width() - 64) / 2, (image.height() - 48) / 2, 64, 48)
        .convertToFormat(QImage::Format_RGB32);
}

// Looks for something placed by the panel's Arm button until the panel has been painted.
template <typename T>
std::optional<T> findOnPanel(TrayHost& tray, const QRect& panel,
                             std::optional<T> (*find)(const QImage&, const QRect&, int armRow))
{
    return waitFor<T>(
        [&]() -> std::optional<T> {
            const std::optional<int> armRow = tray.armButtonRow(panel);
            return armRow ? find(tray.screen().grab(), panel, *armRow) : std::nullopt;
        },
        3000);
}

QStringList stills(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*-still.jpg")}, QDir::Files, QDir::Name);
}

// The owner sets the emergency code in the panel, arms with the shortcut, is caught, types the
// code blind, and then finds the incident in the history that the panel opens.
TEST(PanelCodeAndHistoryTest, aCodeSetInThePanelDisarmsAndTheIncidentShowsInTheHistory)
{
    AppHarness app;
    app.setCameraPhoto(qEnvironmentVariable("VELLOMAR_TEST_FIXTURES") + QStringLiteral("/coffee.png"));
    TrayHost tray(app);
    ASSERT_TRUE(tray.isReady()) << "trayer is needed (scripts/deps test installs it)";
    ASSERT_TRUE(app.start());

    // The panel from the tray icon, with no code yet.
    const auto icon = tray.dockedIcon(15000);
    ASSERT_TRUE(icon) << lines(app);
    ASSERT_TRUE(tray.click(icon->center()));
    auto panel = waitFor<QRect>([&] { return tray.panel(); }, 10000);
    ASSERT_TRUE(panel) << lines(app);
    const auto link = findOnPanel(tray, *panel, setCodeLink);
    ASSERT_TRUE(link) << "the Set code link";
    EXPECT_EQ(countNear(tray.screen().grab(), QRect(link->right(), link->top(), 120, link->height()),
                        alertStrong, 12),
              0)
        << "no Remove link without a code";

    // "Set code" opens the editor: the field, framed in the accent colour, takes the digits.
    ASSERT_TRUE(tray.click(link->center()));
    const QRect editorBand(panel->left(), link->top() - 12, panel->width(), 48);
    const auto field = waitFor<QRect>(
        [&] { return boundsOf(tray.screen().grab(), editorBand, TrayHost::watchGold, 12); }, 3000);
    ASSERT_TRUE(field) << "the code field";
    ASSERT_TRUE(app.pressKeys(code.split(QString(), Qt::SkipEmptyParts)));
    // Save turns from half to full opacity once the draft is valid: its fill is the accent
    // colour to the right of the field.
    const QRect rightOfField(field->right() + 1, editorBand.top(), panel->right() - field->right(),
                             editorBand.height());
    const auto save = waitFor<QRect>(
        [&] { return boundsOf(tray.screen().grab(), rightOfField, TrayHost::watchGold, 12); }, 3000);
    ASSERT_TRUE(save) << "Save enabled after typing " << code.size() << " digits";
    keepArtifact(tray.screen().grab().copy(panel->adjusted(0, 0, 0, 40)),
                 QStringLiteral("panel-code-editor.png"));
    ASSERT_TRUE(tray.click(save->center()));

    // Saved: the links come back with Remove, and only a salted hash is stored.
    EXPECT_TRUE(waitFor<bool>(
        [&]() -> std::optional<bool> {
            if (countNear(tray.screen().grab(), editorBand, alertStrong, 12) > 0)
                return true;
            return std::nullopt;
        },
        3000))
        << "the Remove link once a code is set";
    QFile settings(app.configHome() + QStringLiteral("/Vellomar/defaults.json"));
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    const QByteArray stored = settings.readAll();
    EXPECT_TRUE(stored.contains("emergencyCodeHash")) << stored.toStdString();
    EXPECT_FALSE(stored.contains(code.toLatin1())) << stored.toStdString();

    // Escape closes the panel; the shortcut arms; a click is caught.
    ASSERT_TRUE(app.pressKeys({QStringLiteral("Escape")}));
    EXPECT_TRUE(waitFor<bool>(
        [&]() -> std::optional<bool> { return tray.panel() ? std::nullopt : std::optional(true); }, 3000))
        << "Escape closes the panel";
    ASSERT_TRUE(app.armWithShortcut()) << lines(app);
    ASSERT_TRUE(tray.click(QPoint(640, 800)));
    ASSERT_TRUE(app.waitForLine(logText(QStringLiteral("armed --trigger(input)--> grace(input)")), 5000))
        << lines(app);
    const QRegularExpression started(QStringLiteral("incident: incident (\\S+) started by input$"));
    ASSERT_TRUE(app.waitForLine(started, 25000)) << lines(app);
    const QString id = started.match(app.lines().filter(started).constFirst()).captured(1);
    const QString folder = app.dataHome() + QStringLiteral("/Vellomar/Evidence/") + id;
    ASSERT_TRUE(waitFor<bool>(
        [&]() -> std::optional<bool> {
            return stills(folder).isEmpty() ? std::nullopt : std::optional(true);
        },
        15000))
        << "a still of the incident";

    // The code, typed blind, disarms; the icon comes back asleep.
    ASSERT_TRUE(app.pressKeys(QStringList{QStringLiteral("ctrl+alt+super+d")} +
                              code.split(QString(), Qt::SkipEmptyParts) +
                              QStringList{QStringLiteral("Return")}));
    ASSERT_TRUE(app.waitForLine(logText(QStringLiteral("app: disarmed with the emergency code")), 5000))
        << lines(app);
    ASSERT_TRUE(app.waitForLine(logText(QStringLiteral("--disarmAuthed--> disarmed")), 5000)) << lines(app);
    ASSERT_TRUE(app.waitForLine(logText(QStringLiteral("kiosk: kiosk hidden")), 5000)) << lines(app);
    const auto back = tray.dockedIcon(10000);
    ASSERT_TRUE(back) << "the icon comes back";
    EXPECT_TRUE(tray.waitForIconImage(false, 3000)) << "asleep again";
    EXPECT_TRUE(app.lines().filter(code).isEmpty()) << "the code never reaches the log";

    // History, from the panel's footer, lists the incident with its first still.
    ASSERT_TRUE(tray.click(back->center()));
    panel = waitFor<QRect>([&] { return tray.panel(); }, 10000);
    ASSERT_TRUE(panel) << lines(app);
    const auto history = findOnPanel(tray, *panel, historyButton);
    ASSERT_TRUE(history) << "the History button";
    ASSERT_TRUE(tray.click(*history));
    const auto window = waitFor<QRect>(
        [&]() -> std::optional<QRect> {
            const QList<QRect> named = tray.screen().windowsNamed(QStringLiteral("Incident History"));
            return named.isEmpty() ? std::nullopt : std::optional(named.first());
        },
        5000);
    ASSERT_TRUE(window) << lines(app);
    const QImage thumbnail = expectedThumbnail(QDir(folder).filePath(stills(folder).first()));
    const auto shown =
        waitFor<QPoint>([&] { return findThumbnail(tray.screen().grab(), *window, thumbnail); }, 5000);
    keepArtifact(tray.screen().grab().copy(*window), QStringLiteral("history-from-panel.png"));
    EXPECT_TRUE(shown) << "the incident's first still in the history";
    EXPECT_TRUE(waitFor<bool>(
        [&]() -> std::optional<bool> { return tray.panel() ? std::nullopt : std::optional(true); }, 3000))
        << "the history window closes the panel";
    EXPECT_EQ(app.stop(), 0);
}

} // namespace
