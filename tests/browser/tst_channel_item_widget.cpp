// The channel row: children, object names, text properties, star and logo mask.
#include "app/config_manager.h"
#include "app/i18n.h"
#include "app/paths.h"
#include "browser/channel_item_widget.h"
#include "browser/eliding_label.h"
#include "browser/logo_manager.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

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
    void offline_keeps_old_chip();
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

private:
    QTemporaryDir dir;
};

void TestChannelItemWidget::initTestCase()
{
    QVERIFY(dir.isValid());
    app::set_program_dir(dir.path());
}

void TestChannelItemWidget::children()
{
    ChannelItemWidget row("VTV1 HD", "http://127.0.0.1/1");
    QCOMPARE(row.objectName(), QString("ChannelItemWidget"));
    QCOMPARE(row.lbl_status->objectName(), QString("ChannelItemStatus"));
    QCOMPARE(row.lbl_status->size(), QSize(8, 8));
    QCOMPARE(row.lbl_logo->objectName(), QString("ChannelItemLogo"));
    QCOMPARE(row.lbl_logo->size(), QSize(34, 34));
    QCOMPARE(row.lbl_logo->alignment(), Qt::AlignCenter);
    QVERIFY(!row.lbl_logo->hasScaledContents());
    QCOMPARE(row.lbl_name->objectName(), QString("ChannelItemName"));
    QCOMPARE(row.lbl_name->text(), QString("VTV1 HD"));
    QCOMPARE(row.lbl_epg->objectName(), QString("ChannelItemEpg"));
    QCOMPARE(row.lbl_latency->objectName(), QString("ChannelItemLatency"));
    QVERIFY(row.lbl_latency->isHidden());
    QCOMPARE(row.btn_fav->objectName(), QString("ChannelItemFav"));
    QCOMPARE(row.btn_fav->size(), QSize(26, 26));
    QCOMPARE(row.btn_fav->cursor().shape(), Qt::PointingHandCursor);

    auto* layout = qobject_cast<QHBoxLayout*>(row.layout());
    QVERIFY(layout);
    QCOMPARE(layout->contentsMargins(), QMargins(12, 6, 12, 6));
    QCOMPARE(layout->spacing(), 8);
    QCOMPARE(layout->itemAt(0)->widget(), row.lbl_status);
    QCOMPARE(layout->itemAt(1)->widget(), row.lbl_logo);
    QVERIFY(layout->itemAt(2)->layout());
    QVERIFY(layout->itemAt(3)->spacerItem());
    QCOMPARE(layout->itemAt(5)->widget(), row.btn_fav);
}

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
    QCOMPARE(row.lbl_logo->text(), letter);
    QCOMPARE(row.lbl_logo->property("has_logo").toString(), QString("false"));
    QCOMPARE(row.lbl_logo->font().family(), QString("Outfit"));
    QCOMPARE(row.lbl_logo->font().pointSize(), 13);
    QVERIFY(row.lbl_logo->font().bold());
}

void TestChannelItemWidget::status_data()
{
    QTest::addColumn<int>("alive");  // -1 absent
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("tip_key");
    QTest::newRow("absent") << -1 << "untested" << "status_untested";
    QTest::newRow("online") << 1 << "online" << "status_online";
    QTest::newRow("offline") << 0 << "offline" << "status_offline";
}

void TestChannelItemWidget::status()
{
    QFETCH(int, alive);
    QFETCH(QString, status);
    QFETCH(QString, tip_key);
    const std::optional<bool> value = alive < 0 ? std::nullopt : std::optional<bool>(alive == 1);
    ChannelItemWidget row("A", "http://127.0.0.1/s", value);
    QCOMPARE(row.lbl_status->property("status").toString(), status);
    QCOMPARE(row.lbl_status->toolTip(), i18n::_t(tip_key));
    QVERIFY(!row.lbl_status->toolTip().isEmpty());

    ChannelItemWidget later("A", "http://127.0.0.1/s");
    if (alive >= 0) {
        later.set_status(alive == 1);
        QCOMPARE(later.lbl_status->property("status").toString(), status);
        QCOMPARE(later.is_alive, value);
    }
}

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

void TestChannelItemWidget::latency_chip()
{
    QFETCH(int, ms);
    QFETCH(bool, visible);
    QFETCH(QString, text);
    QFETCH(QString, speed);
    ChannelItemWidget row("A", "http://127.0.0.1/l");
    row.set_latency(ms);
    QCOMPARE(row.latency_ms, ms);
    QCOMPARE(!row.lbl_latency->isHidden(), visible);
    if (visible) {
        QCOMPARE(row.lbl_latency->text(), text);
        QCOMPARE(row.lbl_latency->property("speed").toString(), speed);
    }
    // A latency handed in at construction shows only when above 0.
    ChannelItemWidget built("A", "http://127.0.0.1/l", true, ms);
    QCOMPARE(!built.lbl_latency->isHidden(), ms > 0);
}

void TestChannelItemWidget::offline_keeps_old_chip()
{
    ChannelItemWidget row("A", "http://127.0.0.1/o");
    row.set_status(true, 220);
    QCOMPARE(row.lbl_latency->text(), QString("220ms"));
    row.set_status(false, -1);
    QCOMPARE(row.lbl_status->property("status").toString(), QString("offline"));
    QVERIFY(!row.lbl_latency->isHidden());
    QCOMPARE(row.lbl_latency->text(), QString("220ms"));
    QCOMPARE(row.lbl_latency->property("speed").toString(), QString("medium"));
}

void TestChannelItemWidget::badges_follow_latency_chip()
{
    ChannelItemWidget row("Sport uhd 60 fps", "http://127.0.0.1/b");
    QCOMPARE(row.badge_labels.size(), 2);
    QCOMPARE(row.badge_labels[0]->text(), QString("4K"));
    QCOMPARE(row.badge_labels[0]->property("class").toString(), QString("Badge4K"));
    QCOMPARE(row.badge_labels[1]->text(), QString("60FPS"));
    QCOMPARE(row.badge_labels[1]->property("class").toString(), QString("Badge60FPS"));
    auto* box = qobject_cast<QHBoxLayout*>(row.layout()->itemAt(4)->layout());
    QVERIFY(box);
    QCOMPARE(box->spacing(), 4);
    QCOMPARE(box->itemAt(0)->widget(), row.lbl_latency);
    QCOMPARE(box->itemAt(1)->widget(), row.badge_labels[0]);
    QCOMPARE(box->itemAt(2)->widget(), row.badge_labels[1]);

    ChannelItemWidget plain("News", "http://127.0.0.1/b2");
    QVERIFY(plain.badge_labels.isEmpty());
}

void TestChannelItemWidget::epg_line()
{
    ChannelItemWidget with("A", "http://127.0.0.1/e", std::nullopt, -1, QString(), "Evening News");
    QCOMPARE(with.lbl_epg->text(), QString("Evening News"));
    QCOMPARE(with.lbl_epg->property("has_epg").toString(), QString("true"));
    ChannelItemWidget without("A", "http://127.0.0.1/e");
    QCOMPARE(without.lbl_epg->text(), QString());
    QCOMPARE(without.lbl_epg->property("has_epg").toString(), QString("false"));
}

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
    auto* row = new ChannelItemWidget(name, "http://127.0.0.1/long", true, 12, QString(), name, &styled, false);
    row->setGeometry(0, 0, 280, 58);
    styled.resize(280, 58);
    styled.show();
    QVERIFY(QTest::qWaitForWindowExposed(&styled));
    auto* label = qobject_cast<ElidingLabel*>(row->lbl_name);
    QVERIFY(label);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(label->text(), name);

    const QString tip = label->toolTip();
    QTextDocument shown_tip;
    if (Qt::mightBeRichText(tip))
        shown_tip.setHtml(tip);
    else
        shown_tip.setPlainText(tip);
    QCOMPARE(shown_tip.toPlainText(), name);

    const auto check_shown = [&] {
        const QString shown = label->shown_text();
        const int room = label->contentsRect().width();
        QVERIFY(label->fontMetrics().horizontalAdvance(shown) <= room);
        if (label->fontMetrics().horizontalAdvance(name) > room) {
            QVERIFY(shown.endsWith(QChar(0x2026)));
            QVERIFY(name.startsWith(shown.chopped(1)));
        } else {
            QCOMPARE(shown, name);
        }
    };
    check_shown();
    QVERIFY(label->shown_text() != name);
    // The chips keep their width, the name gives way.
    QVERIFY(row->lbl_latency->width() >= row->lbl_latency->sizeHint().width());
    for (QLabel* badge : row->badge_labels)
        QVERIFY(badge->width() >= badge->sizeHint().width());
    // The programme line gives way as well.
    QVERIFY(qobject_cast<ElidingLabel*>(row->lbl_epg)->shown_text().endsWith(QChar(0x2026)));

    // Wider and narrower again: the text follows.
    const QImage narrow = label->grab().toImage();
    row->setGeometry(0, 0, 1800, 58);
    styled.resize(1800, 58);
    QTRY_COMPARE(label->shown_text(), name);
    check_shown();
    row->setGeometry(0, 0, 280, 58);
    styled.resize(280, 58);
    QTRY_VERIFY(label->shown_text() != name);
    check_shown();
    QCOMPARE(label->grab().toImage(), narrow);

    // The star stores the whole name.
    row->toggle_favorite();
    const AppConfig favourites = config_manager::load_config()["favorites"];
    QCOMPARE(config_manager::json_text(favourites.back(), "name"), name);
    row->toggle_favorite();
}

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

void TestChannelItemWidget::star_reflects_config()
{
    const QString url = "http://127.0.0.1/already";
    QVERIFY(config_manager::add_favorite("X", url));
    ChannelItemWidget row("Whatever", url);
    QVERIFY(row.is_fav);
    QCOMPARE(row.btn_fav->property("fav").toString(), QString("true"));
    config_manager::remove_favorite(url);
}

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
    const QImage out = make_logo_mask(src).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(out.size(), QSize(34, 34));
    // Fitted pictures are scaled up too ("small stays small" is scaled to fill).
    const QPoint centre = opaque.center();
    QCOMPARE(qAlpha(out.pixel(centre)), 255);
    QCOMPARE(qRed(out.pixel(centre)), 255);
    // Transparent bands outside the scaled picture.
    if (opaque.top() > 0) {
        QCOMPARE(qAlpha(out.pixel(17, opaque.top() - 1)), 0);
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
        QCOMPARE(qAlpha(out.pixel(1, 1)), 0);
        QCOMPARE(qAlpha(out.pixel(17, 0)), 255);
        QCOMPARE(qAlpha(out.pixel(0, 17)), 255);
    }
}

void TestChannelItemWidget::apply_logo_sets_property()
{
    ChannelItemWidget row("Logo", "http://127.0.0.1/logo");
    QPixmap src(20, 20);
    src.fill(Qt::blue);
    row._apply_logo_pixmap(src);
    QCOMPARE(row.lbl_logo->property("has_logo").toString(), QString("true"));
    QCOMPARE(row.lbl_logo->text(), QString());
    QCOMPARE(row.lbl_logo->pixmap().size(), QSize(34, 34));
    // A null picture changes nothing.
    ChannelItemWidget other("Other", "http://127.0.0.1/logo2");
    other._apply_logo_pixmap(QPixmap());
    QCOMPARE(other.lbl_logo->text(), QString("O"));
}

namespace {

// One channel as the list hands it to a row.
struct Shown {
    QString name = {};
    QString url = {};
    std::optional<bool> alive = std::nullopt;
    int latency = -1;
    QString logo = {};
    QString epg = {};
    bool fav = false;
};

// Everything of a row that the user sees or the window reads: texts, style properties,
// visibility, the badge box's order, and the colours the style sheet gave each child
// (which only change when the child was restyled after a property change).
QStringList snapshot(const ChannelItemWidget& row)
{
    auto colours = [](const QWidget* w) {
        return w->palette().color(QPalette::WindowText).name(QColor::HexArgb) + u'/'
               + w->palette().color(QPalette::Window).name(QColor::HexArgb) + u'/'
               + w->palette().color(QPalette::ButtonText).name(QColor::HexArgb);
    };
    QStringList out;
    out << row.url << (row.is_alive ? QString::number(*row.is_alive) : QString("-")) << QString::number(row.latency_ms)
        << QString::number(row.is_fav) << row.awaited_logo();
    out << row.lbl_status->text() << row.lbl_status->property("status").toString() << row.lbl_status->toolTip()
        << colours(row.lbl_status);
    out << row.lbl_logo->text() << row.lbl_logo->property("has_logo").toString()
        << QString::number(!row.lbl_logo->pixmap().isNull())
        << colours(row.lbl_logo);
    out << row.lbl_name->text() << row.lbl_name->toolTip() << row.lbl_epg->text() << row.lbl_epg->property("has_epg").toString() << colours(row.lbl_epg);
    out << QString::number(row.lbl_latency->isVisibleTo(&row));
    if (row.lbl_latency->isVisibleTo(&row))
        out << row.lbl_latency->text() << row.lbl_latency->property("speed").toString() << colours(row.lbl_latency);
    out << QString::number(row.badge_labels.size());
    // The badges in the box's order, visible ones only.
    auto* box = row.lbl_latency->parentWidget()->layout()->itemAt(4)->layout();
    for (int i = 1; i < box->count(); ++i) {
        auto* label = qobject_cast<QLabel*>(box->itemAt(i)->widget());
        if (label && label->isVisibleTo(&row))
            out << label->text() << label->property("class").toString() << colours(label);
    }
    for (const QLabel* label : row.badge_labels)
        out << label->text();
    out << row.btn_fav->text() << row.btn_fav->property("fav").toString() << colours(row.btn_fav);
    out << row.style_key();
    return out;
}

}  // namespace

Q_DECLARE_METATYPE(Shown)

void TestChannelItemWidget::reused_row_matches_new_row_data()
{
    QTest::addColumn<Shown>("before");
    QTest::addColumn<Shown>("after");
    const QString logo = "http://127.0.0.1:1/cached.png";
    const Shown plain{"Music", "http://127.0.0.1/m"};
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
    browser::_logo_mem_cache().insert("http://127.0.0.1:1/cached.png", picture);

    QWidget styled;
    styled.setStyleSheet(theme::main_style_sheet());
    styled.resize(400, 200);
    auto* reused = new ChannelItemWidget(before.name, before.url, before.alive, before.latency, before.logo,
                                         before.epg, &styled, before.fav);
    reused->show();
    styled.show();
    QVERIFY(QTest::qWaitForWindowExposed(&styled));
    reused->ensurePolished();
    for (QWidget* child : reused->findChildren<QWidget*>())
        child->ensurePolished();
    reused->reuse_for(after.name, after.url, after.alive, after.latency, after.logo, after.epg, after.fav);

    auto* fresh = new ChannelItemWidget(after.name, after.url, after.alive, after.latency, after.logo, after.epg,
                                        &styled, after.fav);
    fresh->show();
    QCoreApplication::processEvents();
    for (ChannelItemWidget* row : {reused, fresh}) {
        row->ensurePolished();
        for (QWidget* child : row->findChildren<QWidget*>())
            child->ensurePolished();
    }
    QCOMPARE(snapshot(*reused), snapshot(*fresh));
    // As drawn, at the width of a row of the channel panel.
    for (ChannelItemWidget* row : {reused, fresh})
        row->setGeometry(0, 0, 280, 58);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(reused->grab().toImage(), fresh->grab().toImage());
    QCOMPARE(reused->style_key(),
             ChannelItemWidget::style_key_for(after.name, after.alive, after.latency, after.logo, after.epg, after.fav));
    browser::_logo_mem_cache().clear();
}

QTEST_MAIN(TestChannelItemWidget)
#include "tst_channel_item_widget.moc"
