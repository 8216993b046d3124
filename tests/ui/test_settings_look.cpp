// What the settings dialog's folder rows and the window's texts look like on a real X
// server (Xvfb), in the three languages: still, clean, unclipped, and drawn with real
// glyphs rather than empty boxes.
#include "app/config_manager.h"
#include "app/i18n.h"
#include "app/main_window.h"
#include "app/paths.h"
#include "browser/channel_browser.h"
#include "player/mpv_api.h"
#include "test_env.h"
#include "ui/folder_picker.h"
#include "ui/settings_dialog.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QStyleOptionComboBox>
#include <QCursor>
#include <QFormLayout>
#include <QGlyphRun>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QtTest>

#include <clocale>
#include <memory>

namespace {

// What the X server shows in the widget's rectangle.
QImage grab(const QWidget* w, const QRect& local)
{
    const QPoint origin = w->mapToGlobal(local.topLeft());
    return w->screen()->grabWindow(0, origin.x(), origin.y(), local.width(), local.height()).toImage();
}

// The whole screen once two captures in a row agree (painting has settled).
QImage settled_screen()
{
    QImage last;
    for (int i = 0; i < 100; ++i) {
        QTest::qWait(50);
        const QImage next = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        if (next == last)
            break;
        last = next;
    }
    return last;
}

// Colourfulness of a pixel: the spread of its channels (0 for a grey).
int chroma(QRgb p)
{
    return std::max({qRed(p), qGreen(p), qBlue(p)}) - std::min({qRed(p), qGreen(p), qBlue(p)});
}

bool is_ink(QRgb p)
{
    return qGray(p) > 110;
}

int ink_in(const QImage& image, const QRect& area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += is_ink(image.pixel(x, y)) ? 1 : 0;
    return count;
}

// Whether the fonts on this machine (fallbacks included) have a glyph for every character
// of `text` drawn in `font`; a missing one shows as an empty box.
bool has_glyphs(const QString& text, const QFont& font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns()) {
        for (const quint32 glyph : run.glyphIndexes()) {
            if (glyph == 0)
                return false;
        }
    }
    return true;
}

// The characters of `text` without a glyph. Variation selectors and joiners have none of
// their own and are left out.
QString missing_glyphs(const QString& text, const QFont& font)
{
    QString missing;
    for (const uint c : text.toUcs4()) {
        const QString one = QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
        if (QChar::category(c) == QChar::Mark_NonSpacing || QChar::category(c) == QChar::Other_Format)
            continue;
        if (!has_glyphs(one, font))
            missing += one;
    }
    return missing;
}

// Every visible text of `root`'s labels and buttons, and the entries of its combo boxes.
QList<QPair<QString, const QWidget*>> visible_texts(const QWidget* root)
{
    QList<QPair<QString, const QWidget*>> texts;
    const QList<QWidget*> widgets = root->findChildren<QWidget*>();
    for (const QWidget* w : widgets) {
        if (!w->isVisibleTo(root))
            continue;
        if (const auto* label = qobject_cast<const QLabel*>(w))
            texts.append({label->text(), w});
        else if (const auto* button = qobject_cast<const QAbstractButton*>(w))
            texts.append({button->text(), w});
        else if (const auto* combo = qobject_cast<const QComboBox*>(w))
            for (int i = 0; i < combo->count(); ++i)
                texts.append({combo->itemText(i), w});
        else if (const auto* edit = qobject_cast<const QLineEdit*>(w))
            texts.append({edit->placeholderText(), w});
    }
    return texts;
}

}  // namespace

const QString kLongGuide =
    QStringLiteral("http://127.0.0.1:9/provider/epg/listings/europe/all-channels/full-week/guide.xml.gz");

class TestSettingsLook : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    V9XIPTVPlayer* window = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        std::setlocale(LC_NUMERIC, "C");
        QString error;
        QVERIFY2(player::load_libmpv(&error), qPrintable(error));
    }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        app::set_program_dir(dir->path());
        // No guide download may leave this machine: the configured guide is switched off.
        AppConfig config = config_manager::default_config();
        config["epg_url"] = "";
        // A playlist whose guide has a long address (never fetched: that playlist is not
        // loaded), for the guide offset row.
        AppConfig record = AppConfig::object();
        record["name"] = "Long guide";
        record["url"] = "http://127.0.0.1:9/list.m3u";
        record["epg_url"] = config_manager::to_std(kLongGuide);
        config["playlists"] = AppConfig::array({record});
        QVERIFY(config_manager::save_config(config));
        // The glyph buttons' icon font, found beside the program as in a real start.
        QVERIFY2(QFile::copy(testenv::icon_font(), dir->filePath(QStringLiteral("fa-solid-900.ttf"))),
                 "icon font not fetched by the set-up step");
        // Nothing hovers: the pointer rests in a corner that no window covers.
        QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
    }

    void cleanup()
    {
        if (window) {
            window->close();
            delete window;
            window = nullptr;
        }
    }

    void folder_rows_are_still_clean_and_whole_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QSize>("size");
        for (const char* lang : {"vi", "en", "cn"}) {
            QTest::addRow("%s 1400x800", lang) << QString::fromLatin1(lang) << QSize(1400, 800);
            QTest::addRow("%s 1920x1080", lang) << QString::fromLatin1(lang) << QSize(1920, 1080);
        }
    }

    void folder_rows_are_still_clean_and_whole()
    {
        QFETCH(QString, lang);
        QFETCH(QSize, size);
        i18n::CURRENT_LANG = lang;
        window = new V9XIPTVPlayer;
        window->resize(size);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_COMPARE(window->size(), size);

        SettingsDialog dialog(window);
        // One row with a folder of the user's, one showing the default as its placeholder.
        dialog.recordings_picker->edit->setText(dir->filePath(QStringLiteral("Videos/V9X Recordings")));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        QList<QWidget*> parts;
        for (FolderPicker* picker : {dialog.recordings_picker, dialog.snapshots_picker}) {
            QVERIFY(!picker->edit->hasFocus());  // no blinking cursor in the picture
            auto* form = qobject_cast<QFormLayout*>(picker->parentWidget()->layout());
            QVERIFY(form);
            parts << form->labelForField(picker) << picker;
        }
        QRect rows;
        for (QWidget* w : std::as_const(parts))
            rows |= QRect(w->mapTo(&dialog, QPoint(0, 0)), w->size());

        // Nothing clipped: each label and button has the room its text asks for, and the rows
        // lie inside the form box, inside the dialog.
        const QRect form_box(dialog.recordings_picker->parentWidget()->mapTo(&dialog, QPoint(0, 0)),
                             dialog.recordings_picker->parentWidget()->size());
        QVERIFY2(form_box.contains(rows), qPrintable(QStringLiteral("rows %1,%2 %3x%4 outside the form")
                                                          .arg(rows.x()).arg(rows.y()).arg(rows.width()).arg(rows.height())));
        QVERIFY(dialog.rect().contains(form_box));
        for (QWidget* w : std::as_const(parts)) {
            if (auto* label = qobject_cast<QLabel*>(w)) {
                QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
                QVERIFY2(label->height() >= label->sizeHint().height(), qPrintable(label->text()));
            }
        }
        for (FolderPicker* picker : {dialog.recordings_picker, dialog.snapshots_picker}) {
            QVERIFY2(picker->button->width() >= picker->button->sizeHint().width(), qPrintable(picker->button->text()));
            QVERIFY(picker->edit->width() >= 150);
            // The default folder in the placeholder fits its entry and keeps its end, the
            // folder's own name.
            QStyleOptionFrame option;
            option.initFrom(picker->edit);
            const QRect room = picker->edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, picker->edit);
            const QString shown = picker->edit->placeholderText();
            QVERIFY2(picker->edit->fontMetrics().horizontalAdvance(shown) <= room.width() - 4, qPrintable(shown));
            const QString folder = picker->edit->toolTip();
            QVERIFY2(shown.right(3) == folder.right(3), qPrintable(shown));
        }

        // A still picture: two captures in a row are the same once painting has settled.
        QImage shot = grab(&dialog, rows);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QImage next = grab(&dialog, rows);
                const bool same = next == shot;
                shot = next;
                return same;
            }(),
            10000);
        QCOMPARE(grab(&dialog, rows), shot);

        // Only the dialog's greys: no hover or focus colour, nothing from behind showing.
        int worst = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                worst = std::max(worst, chroma(shot.pixel(x, y)));
        QVERIFY2(worst <= 32, qPrintable(QStringLiteral("a colourful pixel (spread %1)").arg(worst)));

        // Each text is drawn, and no label's text runs into its right edge.
        for (QWidget* w : std::as_const(parts)) {
            const QRect area(w->mapTo(&dialog, QPoint(0, 0)) - rows.topLeft(), w->size());
            QVERIFY2(ink_in(shot, area) > 30, qPrintable(w->objectName()));
            if (qobject_cast<QLabel*>(w)) {
                const QRect edge(area.right() - 1, area.top(), 2, area.height());
                QCOMPARE(ink_in(shot, edge), 0);
            }
        }
        for (FolderPicker* picker : {dialog.recordings_picker, dialog.snapshots_picker}) {
            const QRect button(picker->button->mapTo(&dialog, QPoint(0, 0)) - rows.topLeft(), picker->button->size());
            QVERIFY(ink_in(shot, button) > 20);
        }

        if (!qEnvironmentVariableIsEmpty("V9X_SHOTS")) {
            const QString name = QStringLiteral("%1/settings_%2_%3x%4").arg(qEnvironmentVariable("V9X_SHOTS"), lang)
                                     .arg(size.width()).arg(size.height());
            settled_screen().save(name + QStringLiteral(".png"));
        }
        // The guide address is cut in the middle when closed: its host and file name show,
        // its tooltip tells it whole.
        MiddleElidedCombo* guide = dialog.guide_offset_address;
        QCOMPARE(guide->currentData().toString(), kLongGuide);
        QCOMPARE(guide->toolTip(), kLongGuide);
        const QString shown = guide->shown_text();
        QVERIFY2(shown.startsWith(QLatin1String("http://127.0.0.1")) && shown.endsWith(QLatin1String("guide.xml.gz")),
                 qPrintable(shown));
        QStyleOptionComboBox combo_option;
        combo_option.initFrom(guide);
        combo_option.editable = false;
        const QRect field = guide->style()->subControlRect(QStyle::CC_ComboBox, &combo_option,
                                                           QStyle::SC_ComboBoxEditField, guide);
        QVERIFY2(guide->fontMetrics().horizontalAdvance(shown) <= field.width(), qPrintable(shown));
        if (shown != kLongGuide)
            QVERIFY(shown.contains(QChar(0x2026)));

        dialog.close();
    }

    void texts_have_glyphs_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::newRow("vi") << QStringLiteral("vi");
        QTest::newRow("en") << QStringLiteral("en");
        QTest::newRow("cn") << QStringLiteral("cn");
    }

    // Every text of the window, the settings dialog and a channel's context menu has a glyph
    // for each of its characters in the fonts the machine has.
    void texts_have_glyphs()
    {
        QFETCH(QString, lang);
        i18n::CURRENT_LANG = lang;
        window = new V9XIPTVPlayer;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->retranslate_ui();

        QStringList boxes;
        auto check = [&boxes](const QString& text, const QFont& font, const QString& where) {
            const QString missing = missing_glyphs(text, font);
            if (!missing.isEmpty())
                boxes << QStringLiteral("%1: \"%2\" lacks \"%3\"").arg(where, text, missing);
        };
        for (const auto& [text, w] : visible_texts(window))
            check(text, w->font(), QStringLiteral("window"));
        SettingsDialog dialog(window);
        dialog.ensurePolished();  // the sheet's fonts, as shown
        for (const auto& [text, w] : visible_texts(&dialog))
            check(text, w->font(), QStringLiteral("settings"));

        // The context menu of a listed channel.
        ChannelRecord channel;
        channel.name = QStringLiteral("Kênh 1");
        channel.url = QStringLiteral("http://127.0.0.1:9/one.ts");
        window->channel_browser()->set_channels({channel});
        window->filter_channels();
        QTRY_VERIFY(window->channel_browser()->channel_list()->count() > 0);
        std::unique_ptr<QMenu> menu(window->_build_channel_context_menu(window->channel_browser()->channel_list()->item(0)));
        QVERIFY(menu);
        for (const QAction* action : menu->actions())
            check(action->text(), menu->font(), QStringLiteral("menu"));

        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(QLatin1Char('\n'))));

        // Pictures to look at when asked for: the window with the menu open, and the dialog.
        if (!qEnvironmentVariableIsEmpty("V9X_SHOTS")) {
            const QString name = QStringLiteral("%1/texts_%2").arg(qEnvironmentVariable("V9X_SHOTS"), lang);
            QListWidget* list = window->channel_browser()->channel_list();
            menu->popup(list->viewport()->mapToGlobal(list->visualItemRect(list->item(0)).center()));
            QVERIFY(QTest::qWaitForWindowExposed(menu.get()));
            settled_screen().save(name + QStringLiteral("_menu.png"));
            menu->close();
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            settled_screen().save(name + QStringLiteral("_settings.png"));
        }
    }
};

QTEST_MAIN(TestSettingsLook)
#include "test_settings_look.moc"
