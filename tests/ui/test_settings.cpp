// The settings dialog (buffer preset, hardware decoding, language, sleep choice) and the
// sleep countdown of the main window.
#include "app/config_manager.h"
#include "app/i18n.h"
#include "app/main_window.h"
#include "browser/channel_browser.h"
#include "app/media_folders.h"
#include "app/paths.h"
#include "player/mpv_api.h"
#include "player/mpv_widget.h"
#include "player/player_frame.h"
#include "player/screen_grid.h"
#include "stdout_capture.h"
#include "ui/folder_picker.h"
#include "ui/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>

#include <clocale>
#include <memory>

using i18n::_t;

// Each test gets a new program directory and a new window, so a configuration saved by one test is
// not seen by the next. Most tests follow one path: set the dialog's widgets, call
// save_settings(), let settings_saved reach the window's apply_settings() through wire(), then
// check both the stored file and the live window.
class TestSettings : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    V9XIPTVPlayer* window = nullptr;

    // A missing file reads as empty, so comparing two results also notices a file with content
    // that was created in between.
    static QByteArray config_bytes()
    {
        QFile file(config_manager::config_path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The window applies what the dialog saved, as its own settings button arranges.
    void wire(SettingsDialog& dialog) const
    {
        QObject::connect(&dialog, &SettingsDialog::settings_saved, window, &V9XIPTVPlayer::apply_settings);
    }

    // The index must be 0 to 3; init() checks that there are four frames.
    qint64 cache_of(int frame) const
    {
        return window->screen_grid()->frames().at(frame)->mpv_widget->cache_bytes();
    }

private Q_SLOTS:
    // Runs once, after QTEST_MAIN has built the application object. That order matters because on
    // Unix the QApplication constructor sets the locale from the environment and would undo an
    // earlier setlocale().
    void initTestCase()
    {
        // libmpv refuses any other numeric locale; the screens run without video output here.
        std::setlocale(LC_NUMERIC, "C");
        QString error;
        QVERIFY2(player::load_libmpv(&error), qPrintable(error));
    }

    void init()
    {
        // Replacing the pointer removes the previous test's directory; cleanup() has already
        // deleted the window that used it.
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        app::set_program_dir(dir->path());
        i18n::CURRENT_LANG = QStringLiteral("vi");
        window = new V9XIPTVPlayer;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->screen_grid()->frames().size(), 4);
    }

    void cleanup()
    {
        window->close();
        delete window;
        window = nullptr;
    }

    void dialog_starts_from_the_file()
    {
        AppConfig config = config_manager::load_config();
        config["buffer_size_preset"] = 3;
        config["hwdec_enabled"] = false;
        config["language"] = "EN";
        // Saved after the window was built, so the window still holds the old values and only a
        // dialog that reads the file can show the new ones.
        config_manager::save_config(config);
        // The chip may differ from the file; the dialog shows the file.
        window->screen_grid()->controls().hwdec->setChecked(true);

        SettingsDialog dialog(window, window->sleep_seconds_left());
        wire(dialog);
        QCOMPARE(dialog.size(), QSize(520, 520));
        QCOMPARE(dialog.windowTitle(), _t(QStringLiteral("settings_title")));
        QCOMPARE(dialog.preset_slider->value(), 3);
        QCOMPARE(dialog.preset_label->text(), _t(QStringLiteral("buffer_preset_3")));
        dialog.preset_slider->setValue(5);
        QCOMPARE(dialog.preset_label->text(), _t(QStringLiteral("buffer_preset_5")));
        QVERIFY(!dialog.chk_hwdec->isChecked());
        // The file says "EN" in capitals and the entry for English is still found, so case does
        // not matter.
        QCOMPARE(dialog.lang_combo->currentIndex(), 1);
        // Without a running countdown there are seven entries; an eighth is added only while one
        // runs.
        QCOMPARE(dialog.sleep_combo->count(), 7);
        QCOMPARE(dialog.sleep_combo->currentIndex(), 0);
        // The texts stay Vietnamese although the file asks for English: they follow
        // i18n::CURRENT_LANG, which changes only when settings are applied.
        QCOMPARE(dialog.sleep_combo->itemText(0), QStringLiteral("Không hẹn giờ"));
        QCOMPARE(dialog.sleep_combo->itemText(6), QStringLiteral("120 phút"));
        QCOMPARE(dialog.btn_save->objectName(), QStringLiteral("BtnSave"));
        QCOMPARE(dialog.btn_cancel->objectName(), QStringLiteral("BtnCancel"));
        QCOMPARE(CACHE_PRESETS().value(2).label, QStringLiteral("50 MB (Mặc định - Bình thường)"));
    }

    void folder_rows_show_the_defaults_and_store_a_choice()
    {
        SettingsDialog dialog(window);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Nothing chosen yet: empty entries with the default folders as their placeholders.
        QVERIFY(dialog.recordings_picker->edit->text().isEmpty());
        // A default folder too long for its entry loses its middle, never its end.
        for (const auto& [picker, folder] : {std::pair{dialog.recordings_picker, app::folders().recordings},
                                             std::pair{dialog.snapshots_picker, app::folders().snapshots}}) {
            const QString shown = picker->edit->placeholderText();
            QCOMPARE(picker->edit->toolTip(), folder);
            // The part before the "…" must begin the folder and the part after it must end it. For
            // the folder /home/user/tv/recordings, the text "/home/…/recordings" passes, as it
            // starts with "/home/" and ends with "/recordings".
            QVERIFY2(shown == folder
                         || (shown.contains(QChar(0x2026)) && folder.startsWith(shown.section(QChar(0x2026), 0, 0))
                             && folder.endsWith(shown.section(QChar(0x2026), 1))),
                     qPrintable(shown));
        }
        // Every row fits the fixed size of the dialog.
        for (QWidget* row : {static_cast<QWidget*>(dialog.recordings_picker), static_cast<QWidget*>(dialog.snapshots_picker)})
            QVERIFY(dialog.rect().contains(QRect(row->mapTo(&dialog, QPoint(0, 0)), row->size())));
        // Saves a picture of the dialog only when the variable is set. This dir is a local string
        // that hides the member of the same name.
        if (const QString dir = qEnvironmentVariable("V9X_CAPTURE_DIR"); !dir.isEmpty())
            dialog.grab().save(QDir(dir).filePath(QStringLiteral("settings_dialog.png")));

        dialog.recordings_picker->edit->setText(QStringLiteral("/srv/tv/recordings/"));
        // Typing the default folder again means the default.
        dialog.snapshots_picker->edit->setText(app::folders().snapshots);
        // This dialog is not wired to the window, so the folders checked below come from the save
        // alone. The closing slash typed above is dropped, and the default folder is stored as an
        // empty string.
        dialog.save_settings();
        const AppConfig config = config_manager::load_config();
        QCOMPARE(config_manager::json_text(config, "recordings_dir"), QStringLiteral("/srv/tv/recordings"));
        QCOMPARE(config_manager::json_text(config, "snapshots_dir"), QString());
        QCOMPARE(app::recordings_folder(), QStringLiteral("/srv/tv/recordings"));
        QCOMPARE(app::snapshots_folder(), app::folders().snapshots);
    }

    void preset_four_is_written_and_applied_to_every_screen()
    {
        // The starting cache is the default preset: 50 * 1024 * 1024 = 52428800 bytes.
        QCOMPARE(cache_of(0), qint64(52428800));
        SettingsDialog dialog(window, window->sleep_seconds_left());
        wire(dialog);
        dialog.preset_slider->setValue(4);
        dialog.save_settings();

        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const AppConfig saved = config_manager::load_config();
        // The fallback 0 differs from the expected value, so a key missing from the file fails the
        // check. The size is stored beside the preset: 250 * 1024 * 1024 = 262144000.
        QCOMPARE(saved.value("buffer_size_preset", 0), 4);
        QCOMPARE(saved.value("buffer_size_bytes", qint64(0)), qint64(262144000));
        for (int i = 0; i < 4; ++i)
            QCOMPARE(cache_of(i), qint64(262144000));
    }

    // The list order is Vietnamese 0, English 1, Chinese 2. The last row keeps the language that
    // init() set, so there only the decoding choice changes.
    void another_language_retexts_the_window_and_the_chip_data()
    {
        QTest::addColumn<int>("lang_index");
        QTest::addColumn<bool>("hwdec");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QString>("title");
        // Nothing plays: the chip says no hardware decodes, whatever the setting.
        QTest::newRow("English, decoding on") << 1 << true << "en" << "HW: Off" << "LIVE TV";
        QTest::newRow("Chinese, decoding off") << 2 << false << "cn" << "硬解: 关" << "电视直播";
        QTest::newRow("Vietnamese, decoding off") << 0 << false << "vi" << "HW: Tắt" << "LIVE TV";
    }
    void another_language_retexts_the_window_and_the_chip()
    {
        QFETCH(int, lang_index);
        QFETCH(bool, hwdec);
        QFETCH(QString, code);
        QFETCH(QString, chip);
        QFETCH(QString, title);
        SettingsDialog dialog(window, window->sleep_seconds_left());
        wire(dialog);
        dialog.lang_combo->setCurrentIndex(lang_index);
        dialog.chk_hwdec->setChecked(hwdec);
        dialog.save_settings();

        QCOMPARE(i18n::CURRENT_LANG, code);
        QCOMPARE(QString::fromStdString(config_manager::load_config().value("language", std::string())), code);
        // The fallback is the opposite of the expected value, so a missing key cannot pass as a
        // saved one.
        QCOMPARE(config_manager::load_config().value("hwdec_enabled", !hwdec), hwdec);
        QCOMPARE(window->screen_grid()->controls().hwdec->text(), chip);
        QVERIFY(!window->screen_grid()->controls().hwdec->isChecked());
        // The chip's text and checked state tell what is happening now, while its tooltip tells
        // what the setting allows, so only the tooltip depends on hwdec here.
        QCOMPARE(window->screen_grid()->controls().hwdec->toolTip(),
                 _t(hwdec ? QStringLiteral("hw_allowed_tooltip") : QStringLiteral("hw_refused_tooltip")));
        QCOMPARE(window->channel_browser()->view_title()->text(), title);
        QCOMPARE(window->channel_browser()->search_bar()->placeholderText(), _t(QStringLiteral("search_placeholder")));
        for (PlayerFrame* frame : std::as_const(window->screen_grid()->frames()))
            QCOMPARE(frame->mpv_widget->hardware_decoding(), hwdec);
    }

    void fifteen_minutes_show_14_59_one_tick_later()
    {
        StdoutCapture out;
        SettingsDialog dialog(window, window->sleep_seconds_left());
        wire(dialog);
        dialog.sleep_combo->setCurrentIndex(1);
        QCOMPARE(dialog.sleep_combo->currentText(), QStringLiteral("15 phút"));
        dialog.save_settings();

        // 15 minutes are 900 seconds. The first tick leaves 899, which is 14 * 60 + 59 and so
        // reads 14:59.
        QCOMPARE(window->sleep_seconds_left(), 900);
        QVERIFY(window->sleep_countdown_running());
        QVERIFY(out.text().contains(QStringLiteral("[*] Sleep timer set for 15 minutes.\n")));
        // The label shows from the first tick on.
        QVERIFY(window->sleep_status_label()->isHidden());
        // Polling ends as soon as the label appears, so the text compared next is still that of
        // the first tick.
        QTRY_VERIFY_WITH_TIMEOUT(window->sleep_status_label()->isVisible(), 10000);
        QCOMPARE(window->sleep_status_label()->text(), QStringLiteral("🕒 14:59"));
    }

    void long_timers_count_minutes_past_59()
    {
        window->set_sleep_timer(120);
        // 120 minutes are 7200 seconds; after one tick 7199 are left, shown as 119:59 and not
        // split into hours.
        QTRY_COMPARE_WITH_TIMEOUT(window->sleep_status_label()->text(), QStringLiteral("🕒 119:59"), 10000);
        // A new choice restarts from its full length.
        window->set_sleep_timer(30);
        QCOMPARE(window->sleep_seconds_left(), 1800);
        QTRY_COMPARE_WITH_TIMEOUT(window->sleep_status_label()->text(), QStringLiteral("🕒 29:59"), 10000);
    }

    void no_timer_stops_a_running_countdown()
    {
        window->set_sleep_timer(30);
        // Waits until the label is really shown, so that finding it hidden at the end proves the
        // cancel hid it.
        QTRY_VERIFY_WITH_TIMEOUT(window->sleep_status_label()->isVisible(), 10000);
        StdoutCapture out;
        SettingsDialog dialog(window, window->sleep_seconds_left());
        wire(dialog);
        // The running countdown is preselected as the eighth entry, index 7. Index 0 is the choice
        // without a timer.
        QCOMPARE(dialog.sleep_combo->currentIndex(), 7);
        dialog.sleep_combo->setCurrentIndex(0);
        dialog.save_settings();

        QCOMPARE(window->sleep_seconds_left(), 0);
        QVERIFY(!window->sleep_countdown_running());
        QVERIFY(window->sleep_status_label()->isHidden());
        QVERIFY(out.text().contains(QStringLiteral("[*] Sleep timer cancelled.\n")));
    }

    // A new dialog without a countdown stands on entry 0, and saving that entry goes through the
    // cancel path and prints its line even though nothing was running.
    void no_timer_without_a_countdown_still_reports_the_cancel()
    {
        StdoutCapture out;
        SettingsDialog dialog(window, window->sleep_seconds_left());
        wire(dialog);
        dialog.save_settings();
        QVERIFY(!window->sleep_countdown_running());
        QVERIFY(out.text().contains(QStringLiteral("[*] Sleep timer cancelled.\n")));
    }

    // Seconds are rounded to minutes with halves going to the even number: 90 s is 1.5 and gives
    // 2, 150 s is 2.5 and also gives 2, 30 s is 0.5 and gives 0, 210 s is 3.5 and gives 4. The 15
    // minute row shows that the extra entry is added even when a fixed entry has the same length.
    void eighth_entry_while_a_timer_runs_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("minutes");
        QTest::newRow("90 s") << 90 << 2;
        QTest::newRow("150 s") << 150 << 2;
        QTest::newRow("30 s") << 30 << 0;
        QTest::newRow("210 s") << 210 << 4;
        QTest::newRow("100 s") << 100 << 2;
        QTest::newRow("15 min") << 900 << 15;
    }
    void eighth_entry_while_a_timer_runs()
    {
        QFETCH(int, seconds);
        QFETCH(int, minutes);
        window->set_sleep_timer(60);
        // set_sleep_timer() starts the countdown and this only changes what is left of it. The
        // test does not wait for events afterwards, as a tick would lower the number compared at
        // the end.
        window->set_sleep_seconds_left(seconds);
        SettingsDialog dialog(window, window->sleep_seconds_left());
        wire(dialog);
        QCOMPARE(dialog.sleep_combo->count(), 8);
        QCOMPARE(dialog.sleep_combo->currentIndex(), 7);
        QCOMPARE(dialog.sleep_combo->currentText(), i18n::fill(_t(QStringLiteral("timer_set")), minutes));

        // Saving without touching it leaves the countdown where it is.
        dialog.save_settings();
        // The entry shows rounded minutes, so starting again from it would turn 90 seconds into
        // 120. The exact seconds must survive the save.
        QCOMPARE(window->sleep_seconds_left(), seconds);
        QVERIFY(window->sleep_countdown_running());
    }

    void cancel_changes_nothing()
    {
        window->set_sleep_timer(45);
        // Taken after the timer is set and before the dialog exists, so any difference later comes
        // from the dialog.
        const QByteArray before = config_bytes();
        SettingsDialog dialog(window, window->sleep_seconds_left());
        wire(dialog);
        // Every choice differs from the current state, so each one would show in the checks below
        // if cancelling applied it.
        dialog.preset_slider->setValue(5);
        dialog.chk_hwdec->setChecked(false);
        dialog.lang_combo->setCurrentIndex(2);
        dialog.sleep_combo->setCurrentIndex(0);
        QTest::mouseClick(dialog.btn_cancel, Qt::LeftButton);

        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(config_bytes(), before);
        QCOMPARE(i18n::CURRENT_LANG, QStringLiteral("vi"));
        QCOMPARE(cache_of(0), qint64(52428800));
        QCOMPARE(window->screen_grid()->controls().hwdec->toolTip(), _t(QStringLiteral("hw_allowed_tooltip")));
        QCOMPARE(window->sleep_seconds_left(), 45 * 60);
        QVERIFY(window->sleep_countdown_running());
    }

    void the_settings_button_runs_the_dialog_modally()
    {
        QPointer<SettingsDialog> seen;
        // Queued before the click because the click does not return until the modal dialog closes;
        // the timer fires inside the dialog's own event loop. If no settings dialog is found,
        // nothing is saved and the size checks below fail.
        QTimer::singleShot(0, this, [&] {
            seen = qobject_cast<SettingsDialog*>(QApplication::activeModalWidget());
            if (!seen)
                return;
            seen->preset_slider->setValue(1);
            QTest::mouseClick(seen->btn_save, Qt::LeftButton);
        });
        QTest::mouseClick(window->sidebar_button(V9XIPTVPlayer::SidebarButton::Settings), Qt::LeftButton);
        QVERIFY(seen.isNull());  // one modal run, then gone
        // Preset 1 is 10 * 1024 * 1024 = 10485760 bytes, found both in the file and in the running
        // screen.
        QCOMPARE(config_manager::load_config().value("buffer_size_bytes", qint64(0)), qint64(10485760));
        QCOMPARE(cache_of(0), qint64(10485760));
    }

    void countdown_at_zero_closes_the_window_through_the_shutdown()
    {
        StdoutCapture out;
        window->set_sleep_timer(1);
        // The shortest timer is set in whole minutes, so the rest is cut to two seconds to reach
        // zero quickly.
        window->set_sleep_seconds_left(2);
        // Closing hides the window but does not delete it, so the checks below and cleanup() can
        // still use it.
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 15000);
        QCOMPARE(window->sleep_seconds_left(), 0);
        QVERIFY(!window->sleep_countdown_running());
        QVERIFY(window->sleep_status_label()->isHidden());
        const QString text = out.text();
        // The position is kept so that the search for the session line starts from here; a session
        // line printed before the countdown ended would not count.
        const qsizetype reached = text.indexOf(QStringLiteral("[*] Sleep timer reached 0. Exiting application.\n"));
        QVERIFY(reached >= 0);
        // The normal shutdown follows: the session is saved.
        QVERIFY(text.indexOf(QStringLiteral("[+] Saved session state successfully.\n"), reached) > reached);
        QVERIFY(config_manager::load_config().contains("last_session"));
    }
};

QTEST_MAIN(TestSettings)
#include "test_settings.moc"
