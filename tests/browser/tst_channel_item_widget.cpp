// The channel row: children, object names, text properties, star and logo mask.
#include "app/config_manager.h"
#include "app/i18n.h"
#include "app/paths.h"
#include "browser/channel_item_widget.h"
#include "browser/eliding_label.h"
#include "browser/logo_manager.h"
#include "ui/theme.h"

#include <QPushButton>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QTemporaryDir>
#include <QToolTip>
#include <QTest>
#include <QTextDocument>

// Builds single channel rows and checks what they report, where they place their parts and which
// pixels they paint. Since only the star is a child widget, tests read the painted parts through
// the row's rectangles and texts, or from a grabbed picture. Rows under a parent with the
// application's style sheet are shown first, so that the styles apply. Favourites go into one
// config shared by all tests, and logos come from the memory cache, so a test that fills either
// one also empties it.
class TestChannelItemWidget : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void children();
    void placeholder_data();
    void placeholder();
    void status_data();
    void status();
    void latency_chip_data();
    void latency_chip();
    void offline_drops_its_chip();
    void name_without_programme_is_centred();
    void badges_follow_latency_chip();
    void epg_line();
    void long_name_elides_data();
    void long_name_elides();
    void star_toggles_favourite();
    void star_reflects_config();
    void logo_mask_data();
    void logo_mask();
    void apply_logo_sets_property();
    void reused_row_matches_new_row_data();
    void reused_row_matches_new_row();
    void painted_colours_data();
    void painted_colours();
    void circled_marks_are_badges_data();
    void circled_marks_are_badges();
    void capture_board();

private:
    QTemporaryDir dir;
};

// Has to run before any row is built, since rows and the star work with the program's config.
void TestChannelItemWidget::initTestCase()
{
    QVERIFY(dir.isValid());
    app::set_program_dir(dir.path());
}

// Pins the layout for a row of 320 by 50. From the left: margin 12, dot 8, space 8, logo 34, space
// 8, so the texts start at 70. Heights are centred: the dot's top is (50 - 8) / 2 = 21, the logo's
// (50 - 34) / 2 = 8.
void TestChannelItemWidget::children()
{
    // Only the star is a widget; the rest is painted in the row's own margins and spacing.
    QWidget styled;
    styled.setStyleSheet(theme::main_style_sheet());
    auto* row = new ChannelItemWidget("VTV1 HD", "http://127.0.0.1/1", true, 80, QString(), "News", &styled);
    row->setGeometry(0, 0, 320, 50);
    styled.resize(320, 50);
    styled.show();
    QVERIFY(QTest::qWaitForWindowExposed(&styled));
    QCOMPARE(row->objectName(), QString("ChannelItemWidget"));
    // The star must stay the only child widget: dot, logo, texts and chips are painted by the row
    // itself.
    QCOMPARE(row->findChildren<QWidget*>(), QList<QWidget*>{row->btn_fav});
    QCOMPARE(row->btn_fav->objectName(), QString("ChannelItemFav"));
    QCOMPARE(row->btn_fav->size(), QSize(26, 26));
    QCOMPARE(row->btn_fav->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(row->name(), QString("VTV1 HD"));

    // Left to right: dot, logo, texts, chips, star; all centred in the row's height.
    QCOMPARE(row->status_rect(), QRect(12, 21, 8, 8));
    QCOMPARE(row->logo_rect(), QRect(28, 8, 34, 34));
    QCOMPARE(row->name_rect().left(), 70);
    QCOMPARE(row->name_rect().top(), 6);
    // The texts keep 6 pixels free above and below: the last line ends at 43 in a row whose last
    // pixel is 49.
    QCOMPARE(row->epg_rect().bottom(), 43);
    QCOMPARE(row->epg_rect().top(), row->name_rect().bottom() + 3);
    QCOMPARE(row->btn_fav->geometry(), QRect(320 - 12 - 26, 12, 26, 26));
    const QList<QRect> chips = row->chip_rects();
    QCOMPARE(chips.size(), 2);  // "80ms", "HD"
    // QRect::right() is the last pixel inside, so right() + 1 is where the free space starts: 8
    // pixels before the star, 4 between chips and at least 16 after the name.
    QCOMPARE(chips[1].right() + 1 + 8, row->btn_fav->x());
    QCOMPARE(chips[0].right() + 1 + 4, chips[1].left());
    QVERIFY(row->name_rect().right() + 1 + 16 <= chips[0].left());
    for (const QRect& chip : chips)
        QCOMPARE(chip.center().y(), row->rect().center().y());

    // Painted texts still reach screen readers.
    QCOMPARE(row->accessibleName(), QString("VTV1 HD"));
    QCOMPARE(row->accessibleDescription(), QString("News"));
    row->set_epg_title("Weather");
    QCOMPARE(row->accessibleDescription(), QString("Weather"));
    // Reuse without a programme must also clear the description, or a screen reader would read out
    // the programme of the channel before.
    row->reuse_for("Other", "http://127.0.0.1/2", std::nullopt, -1, QString(), QString(), false);
    QCOMPARE(row->accessibleName(), QString("Other"));
    QCOMPARE(row->accessibleDescription(), QString());
}

// The letter is the first whole character in upper case. An emoji takes two QChars and must not be
// cut in half, while half a pair standing alone is passed on as it is. An empty name gives "?".
void TestChannelItemWidget::placeholder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("letter");
    QTest::newRow("empty") << "" << "?";
    QTest::newRow("lower") << "vtv" << "V";
    QTest::newRow("accented") << QString::fromUtf8("đài") << QString::fromUtf8("Đ");
    QTest::newRow("emoji") << QString::fromUtf8("📺 News") << QString::fromUtf8("📺");
    QTest::newRow("emoji only") << QString::fromUtf8("🎬🎬") << QString::fromUtf8("🎬");
    QTest::newRow("lone surrogate") << QString(QChar(0xD83D)) << QString(QChar(0xD83D));
    QTest::newRow("very long") << QString(5000, u'x') << "X";
}

void TestChannelItemWidget::placeholder()
{
    QFETCH(QString, name);
    QFETCH(QString, letter);
    ChannelItemWidget row(name, "http://127.0.0.1/p");
    QCOMPARE(row.logo_letter(), letter);
    QVERIFY(!row.has_logo());
}

// Three states: no result yet, answered, failed. The absent one is written as -1 because the
// column is an int and becomes an empty optional in the test.
void TestChannelItemWidget::status_data()
{
    QTest::addColumn<int>("alive");  // -1 absent
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("tip_key");
    QTest::newRow("absent") << -1 << "untested" << "status_untested";
    QTest::newRow("online") << 1 << "online" << "status_online";
    QTest::newRow("offline") << 0 << "offline" << "status_offline";
}

// Reaches each state in two ways, through the constructor and through set_status() on an untested
// row; both must agree. The absent state has no setter call and is checked on the first row only.
void TestChannelItemWidget::status()
{
    QFETCH(int, alive);
    QFETCH(QString, status);
    QFETCH(QString, tip_key);
    const std::optional<bool> value = alive < 0 ? std::nullopt : std::optional<bool>(alive == 1);
    ChannelItemWidget row("A", "http://127.0.0.1/s", value);
    QCOMPARE(row.status(), status);
    QCOMPARE(row.status_tool_tip(), i18n::_t(tip_key));
    QVERIFY(!row.status_tool_tip().isEmpty());
    row.resize(300, 50);
    // The dot is painted, not a widget, so its tooltip is found by position, and the row needs a
    // size first.
    QCOMPARE(row.tool_tip_at(row.status_rect().center()), i18n::_t(tip_key));

    ChannelItemWidget later("A", "http://127.0.0.1/s");
    if (alive >= 0) {
        later.set_status(alive == 1);
        QCOMPARE(later.status(), status);
        QCOMPARE(later.is_alive, value);
    }
}

// Sits on the borders of the speed classes: up to 149 is low, 150 to 399 is medium, from 400 on is
// high. Zero still counts as a time, a negative value as none.
void TestChannelItemWidget::latency_chip_data()
{
    QTest::addColumn<int>("ms");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("speed");
    QTest::newRow("149") << 149 << true << "149ms" << "low";
    QTest::newRow("150") << 150 << true << "150ms" << "medium";
    QTest::newRow("399") << 399 << true << "399ms" << "medium";
    QTest::newRow("400") << 400 << true << "400ms" << "high";
    QTest::newRow("zero shown") << 0 << true << "0ms" << "low";
    QTest::newRow("negative hides") << -1 << false << "" << "";
}

// The setter and the constructor treat 0 differently: set_latency(0) shows "0ms", while a row
// built with 0 has no chip.
void TestChannelItemWidget::latency_chip()
{
    QFETCH(int, ms);
    QFETCH(bool, visible);
    QFETCH(QString, text);
    QFETCH(QString, speed);
    ChannelItemWidget row("A", "http://127.0.0.1/l");
    row.set_latency(ms);
    // The number is kept as given even when no chip shows, so -1 can be read back.
    QCOMPARE(row.latency_ms, ms);
    QCOMPARE(row.latency_shown(), visible);
    QCOMPARE(row.latency_text(), text);
    QCOMPARE(row.speed(), speed);
    row.resize(300, 50);
    QCOMPARE(row.chip_rects().size(), visible ? 1 : 0);
    // A latency handed in at construction shows only when above 0.
    ChannelItemWidget built("A", "http://127.0.0.1/l", true, ms);
    QCOMPARE(built.latency_shown(), ms > 0);
}

// The name's place depends on whether there is a programme line, and setting or clearing the
// programme moves it both ways.
void TestChannelItemWidget::name_without_programme_is_centred()
{
    ChannelItemWidget row("VTV1 HD", "http://127.0.0.1/1", true, 80);
    row.resize(320, 50);
    // No programme line: the name's line sits in the middle of the row, not at its top.
    QCOMPARE(row.name_rect().center().y(), row.rect().center().y());
    // With a programme the name goes back above it.
    row.set_epg_title("News");
    QVERIFY(row.name_rect().bottom() < row.rect().center().y());
    QCOMPARE(row.epg_rect().top(), row.name_rect().bottom() + 3);
    row.set_epg_title(QString());
    QCOMPARE(row.name_rect().center().y(), row.rect().center().y());
}

// Covers each way a row can learn of a failure: set_status(), the constructor and reuse_for(). The
// last step makes sure that a reused row shows its chip again once the channel answers.
void TestChannelItemWidget::offline_drops_its_chip()
{
    // A time is shown for a channel that answered only: a red dot never has a green chip.
    ChannelItemWidget row("A", "http://127.0.0.1/o");
    row.resize(300, 50);
    row.set_status(true, 220);
    QCOMPARE(row.latency_text(), QString("220ms"));
    QCOMPARE(row.chip_rects().size(), 1);
    row.set_status(false, 3);
    QCOMPARE(row.status(), QString("offline"));
    QVERIFY(!row.latency_shown());
    QCOMPARE(row.latency_text(), QString());
    QCOMPARE(row.chip_rects().size(), 0);
    // Built or reused for a failed channel with a measured time: no chip either.
    ChannelItemWidget built("B", "http://127.0.0.1/b", false, 3);
    QVERIFY(!built.latency_shown());
    // The row was offline without a chip before this, so the later reuse for an online channel
    // also proves that no such state sticks.
    row.reuse_for("C", "http://127.0.0.1/c", false, 3, QString(), QString(), false);
    QVERIFY(!row.latency_shown());
    row.reuse_for("D", "http://127.0.0.1/d", true, 3, QString(), QString(), false);
    QVERIFY(row.latency_shown());
}

// Badges are read from the name whatever its case or spacing: "uhd" gives 4K and "60 fps" gives
// 60FPS. With the latency added, the two chips become three.
void TestChannelItemWidget::badges_follow_latency_chip()
{
    ChannelItemWidget row("Sport uhd 60 fps", "http://127.0.0.1/b");
    const QList<browser::Badge> expected{{"4K", "Badge4K"}, {"60FPS", "Badge60FPS"}};
    QCOMPARE(row.badges(), expected);
    row.resize(400, 50);
    QCOMPARE(row.chip_rects().size(), 2);
    row.set_latency(90);
    // The latency chip comes first, the badges keep their order after it.
    const QList<QRect> chips = row.chip_rects();
    QCOMPARE(chips.size(), 3);
    QCOMPARE(chips[0].right() + 1 + 4, chips[1].left());
    QCOMPARE(chips[1].right() + 1 + 4, chips[2].left());

    ChannelItemWidget plain("News", "http://127.0.0.1/b2");
    QVERIFY(plain.badges().isEmpty());
}

void TestChannelItemWidget::epg_line()
{
    ChannelItemWidget with("A", "http://127.0.0.1/e", std::nullopt, -1, QString(), "Evening News");
    QCOMPARE(with.epg_title(), QString("Evening News"));
    with.set_epg_title("Late Film");
    QCOMPARE(with.epg_title(), QString("Late Film"));
    ChannelItemWidget without("A", "http://127.0.0.1/e");
    QCOMPARE(without.epg_title(), QString());
}

// A plain long name, one with markup and "&", and one with emoji, all wider than a row of 280
// pixels leaves room for.
void TestChannelItemWidget::long_name_elides_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("long") << QString::fromUtf8("VTV3 FHD Giải Trí Tổng Hợp Và Phim Truyện Việt Nam Cuối Tuần 60FPS");
    QTest::newRow("markup") << QString::fromUtf8("<b>Phim</b> & <i>Truyện</i> Hành Động Cuối Tuần <br> Đặc Sắc 4K");
    QTest::newRow("emoji") << QString::fromUtf8("🎬🎬 Điện Ảnh Thế Giới Những Bộ Phim Hay Nhất Mọi Thời Đại 🎬🎬");
}

// A name wider than the row's room ends with "…", follows the row's width, keeps the whole
// name for the star and shows it whole, as plain text, in its tooltip.
void TestChannelItemWidget::long_name_elides()
{
    QFETCH(QString, name);
    QWidget styled;
    styled.setStyleSheet(theme::main_style_sheet());
    // The name is handed in as the programme too, so both lines have to be shortened.
    auto* row = new ChannelItemWidget(name, "http://127.0.0.1/long", true, 12, QString(), name, &styled, false);
    row->setGeometry(0, 0, 280, 58);
    styled.resize(280, 58);
    styled.show();
    QVERIFY(QTest::qWaitForWindowExposed(&styled));
    QCOMPARE(row->name(), name);

    // Over the texts the tooltip shows the whole name as it is, never as markup.
    QCOMPARE(row->tool_tip_at(row->name_rect().center()), name);
    const QPoint over_name = row->name_rect().center();
    // The tooltip event is sent by hand, so the test does not depend on the pointer or on the
    // hover delay.
    QHelpEvent hover(QEvent::ToolTip, over_name, row->mapToGlobal(over_name));
    QApplication::sendEvent(row, &hover);
    QLabel* tip = nullptr;
    // The lambda runs again at each poll and leaves the label in tip. Qt gives its tooltip label
    // this object name.
    QTRY_VERIFY_WITH_TIMEOUT([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible())
                tip = qobject_cast<QLabel*>(w);
        }
        return tip != nullptr;
    }(), 10000);
    QTextDocument shown_tip;
    // Read the way a rich-text label reads it: a name passed on without escaping would lose its
    // "<b>" here and no longer match.
    shown_tip.setHtml(tip->text());
    QCOMPARE(shown_tip.toPlainText(), name);
    QToolTip::hideText();

    // The shown text must fit the name's box. If the whole text fits, it is shown unchanged;
    // otherwise it ends with "…", and what stands before that is the beginning of the whole, hence
    // chopped(1).
    const auto check_shown = [&](const QString& shown, const QString& whole, const QFont& font) {
        const QFontMetrics metrics(font);
        const int room = row->name_rect().width();
        QVERIFY(metrics.horizontalAdvance(shown) <= room);
        if (metrics.horizontalAdvance(whole) > room) {
            QVERIFY(shown.endsWith(QChar(0x2026)));
            QVERIFY(whole.startsWith(shown.chopped(1)));
        } else {
            QCOMPARE(shown, whole);
        }
    };
    // This has to be the font the row measures its name with. If size or weight differ, the widths
    // compared in check_shown() mean nothing.
    QFont name_font = row->font();
    name_font.setPixelSize(12);
    name_font.setWeight(QFont::Medium);
    check_shown(row->shown_name(), name, name_font);
    QVERIFY(row->shown_name() != name);
    // The chips keep their width, the name gives way.
    QFont chip_font = row->font();
    chip_font.setPixelSize(9);
    chip_font.setBold(true);
    const QList<QRect> chips = row->chip_rects();
    // One chip for the latency and one for each badge found in the name.
    QCOMPARE(chips.size(), 1 + row->badges().size());
    QVERIFY(chips.first().width() >= QFontMetrics(chip_font).horizontalAdvance("12ms"));
    QVERIFY(row->name_rect().right() < chips.first().left());
    // The programme line gives way as well.
    QVERIFY(row->shown_epg_title().endsWith(QChar(0x2026)));

    // Wider and narrower again: the text follows.
    const QImage narrow = row->grab().toImage();
    row->setGeometry(0, 0, 1800, 58);
    styled.resize(1800, 58);
    // At 1800 pixels each of the names fits, so the "…" has to go.
    QTRY_COMPARE(row->shown_name(), name);
    check_shown(row->shown_name(), name, name_font);
    row->setGeometry(0, 0, 280, 58);
    styled.resize(280, 58);
    QTRY_VERIFY(row->shown_name() != name);
    check_shown(row->shown_name(), name, name_font);
    QCOMPARE(row->grab().toImage(), narrow);

    // The star stores the whole name.
    row->toggle_favorite();
    const AppConfig favourites = config_manager::load_config()["favorites"];
    QCOMPARE(config_manager::json_text(favourites.back(), "name"), name);
    // Takes the favourite out again, because the config is shared with the tests that follow.
    row->toggle_favorite();
}

// The star is checked in three places that must agree: the row's flag, the button's text and "fav"
// property, and the saved config.
void TestChannelItemWidget::star_toggles_favourite()
{
    const QString url = "http://127.0.0.1/star";
    ChannelItemWidget row("Star TV", url);
    QVERIFY(!row.is_fav);
    QCOMPARE(row.btn_fav->text(), QString::fromUtf8("☆"));
    QCOMPARE(row.btn_fav->property("fav").toString(), QString("false"));

    QTest::mouseClick(row.btn_fav, Qt::LeftButton);
    QVERIFY(row.is_fav);
    QVERIFY(config_manager::is_favorite(url));
    QCOMPARE(row.btn_fav->text(), QString::fromUtf8("★"));
    QCOMPARE(row.btn_fav->property("fav").toString(), QString("true"));
    const AppConfig cfg = config_manager::load_config();
    QCOMPARE(QString::fromStdString(cfg["favorites"].back()["name"].get<std::string>()), QString("Star TV"));

    // Removing drops every favourite with the address, also under another name.
    config_manager::add_favorite("Other name", url);
    QTest::mouseClick(row.btn_fav, Qt::LeftButton);
    QVERIFY(!row.is_fav);
    QVERIFY(!config_manager::is_favorite(url));
    QCOMPARE(row.btn_fav->text(), QString::fromUtf8("☆"));
}

// Without a favourite argument the constructor looks the address up in the config; the row's name,
// "Whatever", plays no part.
void TestChannelItemWidget::star_reflects_config()
{
    const QString url = "http://127.0.0.1/already";
    QVERIFY(config_manager::add_favorite("X", url));
    ChannelItemWidget row("Whatever", url);
    QVERIFY(row.is_fav);
    QCOMPARE(row.btn_fav->property("fav").toString(), QString("true"));
    // Leaves the shared config as it was before the test.
    config_manager::remove_favorite(url);
}

// The picture is scaled to fit 34 by 34 and centred. 68x34 becomes 34x17 with its top at (34 - 17)
// / 2 = 8. 10x40 becomes 8.5 wide, which no whole rectangle matches exactly, so the test leaves a
// pixel of room on the far side.
void TestChannelItemWidget::logo_mask_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QRect>("opaque");  // where the scaled picture lands
    QTest::newRow("wide") << QSize(68, 34) << QRect(0, 8, 34, 17);
    QTest::newRow("tall") << QSize(10, 40) << QRect(12, 0, 8, 34);
    QTest::newRow("square") << QSize(100, 100) << QRect(0, 0, 34, 34);
    QTest::newRow("small stays small") << QSize(10, 10) << QRect(0, 0, 34, 34);
}

void TestChannelItemWidget::logo_mask()
{
    QFETCH(QSize, source);
    QFETCH(QRect, opaque);
    QPixmap src(source);
    src.fill(Qt::red);
    // Plain ARGB32 keeps colour and alpha apart, so the red value can be compared directly.
    const QImage out = make_logo_mask(src).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(out.size(), QSize(34, 34));
    // Fitted pictures are scaled up too ("small stays small" is scaled to fill).
    const QPoint centre = opaque.center();
    QCOMPARE(qAlpha(out.pixel(centre)), 255);
    QCOMPARE(qRed(out.pixel(centre)), 255);
    // Transparent bands outside the scaled picture.
    if (opaque.top() > 0) {
        QCOMPARE(qAlpha(out.pixel(17, opaque.top() - 1)), 0);
        // bottom() + 1 is skipped, since rounding may or may not put a row of the picture there;
        // the same goes for right() below.
        QCOMPARE(qAlpha(out.pixel(17, opaque.bottom() + 2)), 0);
        QCOMPARE(qAlpha(out.pixel(17, opaque.top() + 1)), 255);
    }
    if (opaque.left() > 0) {
        QCOMPARE(qAlpha(out.pixel(opaque.left() - 1, 17)), 0);
        QCOMPARE(qAlpha(out.pixel(opaque.right() + 2, 17)), 0);
    }
    if (opaque == QRect(0, 0, 34, 34)) {
        // Rounded corners with radius 8: the very corner is cut away, the edge middle kept.
        QCOMPARE(qAlpha(out.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(out.pixel(33, 33)), 0);
        // The corner's arc has its centre at (8, 8). Even the point of this pixel nearest to it,
        // (2, 2), is about 8.5 away, beyond the radius of 8, so the pixel is fully transparent.
        QCOMPARE(qAlpha(out.pixel(1, 1)), 0);
        QCOMPARE(qAlpha(out.pixel(17, 0)), 255);
        QCOMPARE(qAlpha(out.pixel(0, 17)), 255);
    }
}

// With a logo the placeholder letter goes away, and the kept picture has the mask's size whatever
// the source's. A null pixmap must leave the letter in place.
void TestChannelItemWidget::apply_logo_sets_property()
{
    ChannelItemWidget row("Logo", "http://127.0.0.1/logo");
    QPixmap src(20, 20);
    src.fill(Qt::blue);
    row._apply_logo_pixmap(src);
    QVERIFY(row.has_logo());
    QCOMPARE(row.logo_letter(), QString());
    QCOMPARE(row.logo_picture().size(), QSize(34, 34));
    // A null picture changes nothing.
    ChannelItemWidget other("Other", "http://127.0.0.1/logo2");
    other._apply_logo_pixmap(QPixmap());
    QCOMPARE(other.logo_letter(), QString("O"));
    QVERIFY(!other.has_logo());
}

namespace {

// One channel as the list hands it to a row.
struct Shown {
    // The test data fill these fields by position, so their order matters. Each one has a default,
    // which lets a row of data stop after the address.
    QString name = {};
    QString url = {};
    std::optional<bool> alive = std::nullopt;
    // -1 means that no time was measured.
    int latency = -1;
    QString logo = {};
    QString epg = {};
    bool fav = false;
};

// Everything of a row that the user sees or the window reads, and the star's colours
// (which only change when the star was restyled after its property changed).
QStringList snapshot(const ChannelItemWidget& row)
{
    // Everything is turned into text, so that one comparison covers the whole row and a mismatch
    // shows the differing entry. A new visible property of the row belongs in here too, or reuse
    // could leave it stale unnoticed.
    QStringList out;
    // "-" stands for an untested channel, which keeps it apart from the 0 of a failed one.
    out << row.url << (row.is_alive ? QString::number(*row.is_alive) : QString("-")) << QString::number(row.latency_ms)
        << QString::number(row.is_fav) << row.awaited_logo();
    out << row.status_mark() << row.status() << row.status_tool_tip();
    out << row.logo_letter() << QString::number(row.has_logo());
    out << row.name() << row.epg_title() << row.shown_name() << row.shown_epg_title();
    out << QString::number(row.latency_shown()) << row.latency_text() << row.speed();
    for (const browser::Badge& badge : row.badges())
        out << badge.text << badge.klass;
    for (const QRect& chip : row.chip_rects())
        out << QString("%1,%2,%3,%4").arg(chip.x()).arg(chip.y()).arg(chip.width()).arg(chip.height());
    out << row.btn_fav->text() << row.btn_fav->property("fav").toString()
        << row.btn_fav->palette().color(QPalette::ButtonText).name(QColor::HexArgb);
    out << row.style_key();
    return out;
}

}  // namespace

// Needed for the test table to store the type; the macro has to stand outside any namespace and
// before the first use in a column.
Q_DECLARE_METATYPE(Shown)

void TestChannelItemWidget::reused_row_matches_new_row_data()
{
    // Each case goes from one channel to another that lacks or adds something, so that whatever
    // reuse_for() forgets to set or clear shows up as a difference.
    QTest::addColumn<Shown>("before");
    QTest::addColumn<Shown>("after");
    // Must be the key under which the test puts its picture into the memory cache. The row then
    // has the logo without asking the network.
    const QString logo = "http://127.0.0.1:1/cached.png";
    const Shown plain{"Music", "http://127.0.0.1/m"};
    // Has every optional part except a logo. It is used in both directions with the plain channel.
    const Shown rich{"Cinema 4K 60FPS", "http://127.0.0.1/c", true, 120, QString(), "News at Nine", true};
    QTest::newRow("plain to badges, guide, star, latency") << plain << rich;
    QTest::newRow("badges, guide, star, latency to plain") << rich << plain;
    QTest::newRow("two badges to one") << rich << Shown{"Sport HD", "http://127.0.0.1/s", false, 900};
    QTest::newRow("one badge to two") << Shown{"Sport HD", "http://127.0.0.1/s"}
                                      << Shown{"Film UHD 50FPS", "http://127.0.0.1/f", true, 300};
    QTest::newRow("offline with chip to untested") << Shown{"Down FHD", "http://127.0.0.1/d", false, 500}
                                                   << Shown{"Other FHD", "http://127.0.0.1/o"};
    QTest::newRow("logo to placeholder") << Shown{"With Logo", "http://127.0.0.1/w", std::nullopt, -1, logo}
                                         << Shown{"Ăn Uống", "http://127.0.0.1/a"};
    QTest::newRow("placeholder to logo") << Shown{"No Logo", "http://127.0.0.1/n"}
                                         << Shown{"With Logo", "http://127.0.0.1/w", true, 40, logo};
    const QString long_name = QString::fromUtf8("Truyền Hình Cáp Thành Phố Hồ Chí Minh Kênh Phim Truyện FHD 60FPS");
    QTest::newRow("long name to short") << Shown{long_name, "http://127.0.0.1/l", true, 12, QString(), "Phim"}
                                        << Shown{"Short", "http://127.0.0.1/s", true, 12};
    QTest::newRow("short to long name with markup")
        << Shown{"Short", "http://127.0.0.1/s"}
        << Shown{"<b>Bold</b> & Co " + long_name, "http://127.0.0.1/m", false, 450, QString(), long_name};
    QTest::newRow("star to none, emoji name") << Shown{"Fav", "http://127.0.0.1/f", std::nullopt, -1, QString(), "X", true}
                                              << Shown{QString::fromUtf8("🎬 Film"), "http://127.0.0.1/e"};
}

// A row the list reuses must look and behave exactly like one built for the channel, and
// the style sheet must have restyled every child whose property changed.
void TestChannelItemWidget::reused_row_matches_new_row()
{
    QFETCH(Shown, before);
    QFETCH(Shown, after);
    QPixmap picture(20, 20);
    picture.fill(Qt::red);
    // Put in before either row is built, since a row looks for its logo when it receives its
    // channel.
    browser::_logo_mem_cache().insert("http://127.0.0.1:1/cached.png", picture);

    QWidget styled;
    styled.setStyleSheet(theme::main_style_sheet());
    styled.resize(400, 200);
    // This row is shown and polished as the old channel first. The style sheet has then been
    // applied already, and reuse has to bring about the restyling itself.
    auto* reused = new ChannelItemWidget(before.name, before.url, before.alive, before.latency, before.logo,
                                         before.epg, &styled, before.fav);
    reused->show();
    styled.show();
    QVERIFY(QTest::qWaitForWindowExposed(&styled));
    reused->ensurePolished();
    reused->btn_fav->ensurePolished();
    reused->reuse_for(after.name, after.url, after.alive, after.latency, after.logo, after.epg, after.fav);

    // The row to compare with, built for the new channel under the same parent, so both get the
    // same styles and font.
    auto* fresh = new ChannelItemWidget(after.name, after.url, after.alive, after.latency, after.logo, after.epg,
                                        &styled, after.fav);
    fresh->show();
    QCoreApplication::processEvents();
    for (ChannelItemWidget* row : {reused, fresh}) {
        row->ensurePolished();
        for (QWidget* child : row->findChildren<QWidget*>())
            child->ensurePolished();
    }
    // At the width of a row of the channel panel: what it shows, and as drawn.
    for (ChannelItemWidget* row : {reused, fresh})
        row->setGeometry(0, 0, 280, 58);
    // Pending layout and style events would otherwise let the two rows be compared in different
    // states.
    QCoreApplication::sendPostedEvents();
    // The texts come before the pixels, as a difference found here says what is wrong, while two
    // unequal pictures do not.
    QCOMPARE(snapshot(*reused), snapshot(*fresh));
    QCOMPARE(reused->grab().toImage(), fresh->grab().toImage());
    // The key depends on the star's state alone, so a reused row must have the one that belongs to
    // its new channel.
    QCOMPARE(reused->style_key(), ChannelItemWidget::style_key_for(after.fav));
    // The cache is shared by the whole program; a picture left in it would reach later tests.
    browser::_logo_mem_cache().clear();
}


// The second name has the same length and differs in one letter only, so a changed picture proves
// that the letter itself is painted. The last case has no mark and must show none of the badge
// colour.
void TestChannelItemWidget::circled_marks_are_badges_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("other");  // the same name with other letters in its marks
    QTest::addColumn<int>("marks");
    QTest::newRow("mark first") << QString::fromUtf8("Ⓢ Sport 24") << QString::fromUtf8("Ⓣ Sport 24") << 1;
    QTest::newRow("mark last") << QString::fromUtf8("News Ⓣ") << QString::fromUtf8("News Ⓢ") << 1;
    QTest::newRow("two, small letter") << QString::fromUtf8("Kids ⓖ Ⓢ") << QString::fromUtf8("Kids ⓨ Ⓢ") << 2;
    QTest::newRow("none") << QStringLiteral("Plain News") << QStringLiteral("Plain Newt") << 0;
}

// Circled letters in a name (a playlist's marks) are painted as round badges with the
// plain letter: no font of a plain desktop has them, and a box says nothing.
void TestChannelItemWidget::circled_marks_are_badges()
{
    QFETCH(QString, name);
    QFETCH(QString, other);
    QFETCH(int, marks);
    QWidget styled;
    styled.setStyleSheet(theme::main_style_sheet());
    styled.setAutoFillBackground(true);
    styled.resize(320, 50);
    auto* row = new ChannelItemWidget(name, "http://127.0.0.1/m", true, -1, QString(), QString(), &styled, false);
    row->setGeometry(0, 0, 320, 50);
    styled.show();
    QVERIFY(QTest::qWaitForWindowExposed(&styled));
    QCoreApplication::processEvents();
    const auto shot = [&] { return styled.grab().toImage().convertToFormat(QImage::Format_RGB32); };
    const QImage first = shot();
    // Two pictures of an unchanged row must be equal, or the check for a different picture further
    // down would pass by itself.
    QCOMPARE(shot(), first);
    // Only the painting changes: the shown name still holds the circled characters.
    QCOMPARE(row->shown_name(), name);
    if (name.startsWith(QChar(0x24C8)))  // the logo's letter is the name's, not the mark
        QCOMPARE(ChannelItemWidget::placeholder_letter(name), QStringLiteral("S"));
    if (const QString dir = qEnvironmentVariable("V9X_SHOTS"); !dir.isEmpty())
        first.scaled(first.size() * 3).save(dir + "/marks-" + QTest::currentDataTag() + ".png");

    // The marks' colour, inside the name's box only, enough for a filled badge each.
    const QColor mark(0xff, 0xc4, 0x00);
    // Allows 8 steps in each colour channel, so slightly blended pixels count too.
    const auto is_mark = [&](QColor c) {
        return std::abs(c.red() - mark.red()) <= 8 && std::abs(c.green() - mark.green()) <= 8
               && std::abs(c.blue() - mark.blue()) <= 8;
    };
    const QRect box = row->name_rect();
    // Each pixel in the badge colour is counted as inside or outside the name's box; the ternary
    // picks the counter to raise.
    int inside = 0, outside = 0;
    for (int y = 0; y < first.height(); ++y)
        for (int x = 0; x < first.width(); ++x)
            if (is_mark(first.pixelColor(x, y)))
                ++(box.contains(x, y) ? inside : outside);
    QCOMPARE(outside, 0);
    if (marks == 0)
        QCOMPARE(inside, 0);
    else
        QVERIFY2(inside >= marks * 40, qPrintable(QStringLiteral("%1 mark pixels").arg(inside)));

    // The letter shows: another letter paints another picture.
    row->reuse_for(other, "http://127.0.0.1/m", true, -1, QString(), QString(), false);
    QCoreApplication::processEvents();
    QVERIFY(shot() != first);

    // A long name with marks is cut with "…" like any other and stays in its box.
    row->reuse_for(name + QStringLiteral(" Extra Long Name That Cannot Fit In This Row At All"), "http://127.0.0.1/m",
                   true, -1, QString(), QString(), false);
    QCoreApplication::processEvents();
    QVERIFY(row->shown_name().endsWith(QChar(0x2026)));
    // The marks must not spill into the chips or the star when the name is cut, so the colour is
    // looked for over the whole picture once more.
    const QImage cut = shot();
    for (int y = 0; y < cut.height(); ++y)
        for (int x = 0; x < cut.width(); ++x)
            if (is_mark(cut.pixelColor(x, y)))
                QVERIFY(box.contains(x, y));
}

// The chip colour is that of the first chip: the latency when one is shown, otherwise the badge.
// 80 ms gives green, 200 ms orange and the 4K badge violet. An invalid dot colour means that the
// test only asks for something lighter than the background.
void TestChannelItemWidget::painted_colours_data()
{
    QTest::addColumn<int>("alive");  // -1 absent
    QTest::addColumn<int>("latency");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QColor>("dot");
    QTest::addColumn<QColor>("first_chip");  // at its left edge, half way down
    QTest::newRow("online, fast, HD") << 1 << 80 << "News HD" << QColor(0x00, 0xe6, 0x76) << QColor(0x2e, 0x7d, 0x32);
    // A failed channel shows no time, however long its probe took: its first chip is the badge.
    QTest::newRow("offline, slow, no time chip") << 0 << 900 << "Film 4K" << QColor(0xff, 0x17, 0x44)
                                                 << QColor(0x7c, 0x4d, 0xff);
    QTest::newRow("online, medium, 4K") << 1 << 200 << "Film 4K" << QColor(0x00, 0xe6, 0x76) << QColor(0xef, 0x6c, 0x00);
    QTest::newRow("untested, 4K badge only") << -1 << -1 << "Film 4K" << QColor() << QColor(0x7c, 0x4d, 0xff);
}

// The painted parts in the colours of their state, nothing painted between them, and a
// still row painted the same twice.
void TestChannelItemWidget::painted_colours()
{
    QFETCH(int, alive);
    QFETCH(int, latency);
    QFETCH(QString, name);
    QFETCH(QColor, dot);
    QFETCH(QColor, first_chip);
    // One flat colour, so the logo's centre can be compared exactly however the picture is scaled.
    QPixmap picture(20, 20);
    picture.fill(Qt::red);
    const QString logo = "http://127.0.0.1:1/red.png";
    browser::_logo_mem_cache().insert(logo, picture);
    const std::optional<bool> status = alive < 0 ? std::nullopt : std::optional<bool>(alive == 1);

    QWidget styled;
    styled.setStyleSheet(theme::main_style_sheet());
    styled.setAutoFillBackground(true);
    styled.resize(320, 50);
    auto* row = new ChannelItemWidget(name, "http://127.0.0.1/c", status, latency, logo, "Now", &styled, false);
    row->setGeometry(0, 0, 320, 50);
    styled.show();
    QVERIFY(QTest::qWaitForWindowExposed(&styled));
    QCoreApplication::processEvents();
    const QImage shot = styled.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(styled.grab().toImage().convertToFormat(QImage::Format_RGB32), shot);

    // Sampled in the corner, inside the row's margins, where none of its parts is painted.
    const QColor background = shot.pixelColor(1, 1);
    if (dot.isValid())
        QCOMPARE(shot.pixelColor(row->status_rect().center()), dot);
    else  // a faint grey dot
        QVERIFY(shot.pixelColor(row->status_rect().center()).lightness() > background.lightness());
    // The masked picture fills the logo.
    QCOMPARE(shot.pixelColor(row->logo_rect().center()), QColor(Qt::red));
    const QList<QRect> chips = row->chip_rects();
    QVERIFY(!chips.isEmpty());
    // A gradient's first colour is its start; a few steps off at the first pixel's centre.
    const QColor chip_edge = shot.pixelColor(chips.first().left() + 1, chips.first().center().y());
    QVERIFY2(std::abs(chip_edge.red() - first_chip.red()) <= 6 && std::abs(chip_edge.green() - first_chip.green()) <= 6
                 && std::abs(chip_edge.blue() - first_chip.blue()) <= 6,
             qPrintable(chip_edge.name()));
    // Between the texts and the chips, above and below the chips: only the background.
    const QRect gap(row->name_rect().right() + 1, 0, chips.first().left() - row->name_rect().right() - 1, 50);
    const QRect above(chips.first().left(), 0, chips.last().right() - chips.first().left(), chips.first().top());
    for (const QRect& area : {gap, above}) {
        // An empty rectangle would make the loops below check nothing and pass.
        QVERIFY(!area.isEmpty());
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                QCOMPARE(shot.pixelColor(x, y), background);
    }
    browser::_logo_mem_cache().clear();
}

// A board of rows in their states, written when V9X_CAPTURE_DIR names a folder.
void TestChannelItemWidget::capture_board()
{
    const QString out = qEnvironmentVariable("V9X_CAPTURE_DIR");
    // Makes no comparison, so without a folder to write to it is skipped.
    if (out.isEmpty())
        QSKIP("no capture folder");
    QPixmap picture(40, 20);
    picture.fill(Qt::red);
    browser::_logo_mem_cache().insert("http://127.0.0.1:1/cached.png", picture);
    QWidget styled;
    styled.setObjectName("ChannelPanel");
    styled.setStyleSheet(theme::main_style_sheet());
    // Eight rows, each 50 high and followed by a space of 8, make 464 pixels. A row added to the
    // list below needs this number raised.
    styled.resize(360, 8 * 58);
    struct R { QString n; std::optional<bool> a; int l; QString logo; QString epg; bool fav; };
    const QString long_name = QString::fromUtf8("Truyền Hình Cáp Thành Phố Hồ Chí Minh Kênh Phim Truyện FHD 60FPS");
    const QList<R> rows = {
        {"Music", std::nullopt, -1, {}, {}, false},
        {"Cinema 4K 60FPS", true, 120, {}, "News at Nine", true},
        {"Sport HD", false, 900, {}, {}, false},
        {"Film UHD 50FPS", true, 300, "http://127.0.0.1:1/cached.png", "Phim", false},
        {long_name, true, 12, {}, long_name, false},
        {QString::fromUtf8("🎬 Film"), std::nullopt, -1, {}, "X", true},
        {QString::fromUtf8("ăn uống"), false, -1, {}, {}, false},
        {"Down FHD", true, 45, {}, {}, false},
    };
    int y = 0;
    for (const R& r : rows) {
        // The running position also serves to give each row an address of its own.
        auto* row = new ChannelItemWidget(r.n, "http://127.0.0.1/" + QString::number(y), r.a, r.l, r.logo, r.epg, &styled, r.fav);
        row->setGeometry(0, y, 360, 50);
        y += 58;
    }
    styled.show();
    QVERIFY(QTest::qWaitForWindowExposed(&styled));
    QCoreApplication::processEvents();
    styled.grab().save(out + "/rows_board.png");
    browser::_logo_mem_cache().clear();
}

QTEST_MAIN(TestChannelItemWidget)
#include "tst_channel_item_widget.moc"
