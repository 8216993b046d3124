/*
 * Checks the table of interface texts in Vietnamese, English and Chinese, and the functions that
 * look a text up, choose the language and fill in placeholders. Lookups read the global
 * i18n::CURRENT_LANG, so the tests that change it depend on init() putting "vi" back. The
 * data-driven tests come in pairs: the function ending in _data builds the rows, and its partner
 * runs once for each of them. Loading the language goes through a real config.json in a temporary
 * program folder, while filling placeholders works on plain strings.
 */
#include "app/config_manager.h"
#include "app/i18n.h"
#include "app/paths.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

using i18n::_t;

// Qt Test calls init() before every test function and every data row, so a language left behind by
// one row cannot reach the next.
class TestI18n : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { i18n::CURRENT_LANG = QStringLiteral("vi"); }
    // Runs once after the last test, since init() only cleans up ahead of a test and not after the
    // final one.
    void cleanupTestCase() { i18n::CURRENT_LANG = QStringLiteral("vi"); }

    void key_sets_identical();
    void lookup_fallback_data();
    void lookup_fallback();
    void load_language_data();
    void load_language();
    void system_language_data();
    void system_language();
    void placeholders_data();
    void placeholders();
    void variadic_fill();
    void libmpv_error_has_four_lines();
};

// Takes the Vietnamese keys as the reference, pins their number, and then compares the key set of
// each language with it. A key added to one language only fails here, and so does a key added to
// all three until the sum below is raised.
void TestI18n::key_sets_identical()
{
    const auto& table = i18n::TRANSLATIONS();
    // The exact size makes a fourth language fail until it is added to langs, as the loops below
    // visit only the languages named there.
    QCOMPARE(table.size(), 3);
    const QStringList langs{"vi", "en", "cn"};
    for (const QString& lang : langs)
        QVERIFY2(table.contains(lang), qPrintable(lang));

    const auto vi_keys = QSet<QString>(table["vi"].keyBegin(), table["vi"].keyEnd());
    // 137 keys of the interface plus six looked up by the player and the control bar, and
    // nine of the screens' cards and the bar's overflow menu, and five of the zapping keys
    // and the folder rows of the settings, twenty-six of the films and series views,
    // sixteen of the guide channel chosen by hand, the guide coverage line and the guide
    // offsets, five of catch-up, twelve of the guide grid, ten of an account's status in
    // the playlist manager, four of the header's screen title and the playlist manager's
    // fixed lines, and forty-seven of the live TV cards, banners and warnings, the films'
    // end and next episode, and the reasons of a guide match, and the two tooltips of the
    // decoder chip's setting.
    QCOMPARE(vi_keys.size(), 137 + 6 + 9 + 5 + 26 + 16 + 5 + 12 + 10 + 4 + 47 + 2);
    // The count alone would let one key replace another unnoticed, so these are also asked for by
    // name.
    for (const char* extra : {"channel_unavailable", "record_stopped", "screenshot_tooltip", "stats_tooltip",
                              "record_failed", "screenshot_failed",
                              "tile_screen", "tile_idle_hint", "tile_connecting", "tile_reconnecting",
                              "tile_unavailable", "tile_stopped", "tile_audio_only", "bar_more_tooltip",
                              "bar_aspect_menu", "guide_grid_tooltip", "sh_guide", "guide_grid_title",
                              "guide_grid_now", "guide_grid_close", "guide_grid_no_guide", "guide_grid_no_channels",
                              "guide_grid_live", "guide_grid_upcoming", "guide_grid_past", "guide_grid_play_hint",
                              "screen_title", "pm_subtitle", "pm_search_placeholder", "pm_actions_heading"})
        QVERIFY2(vi_keys.contains(QString::fromUtf8(extra)), extra);

    for (const QString& lang : langs) {
        // A const reference works whether the table hands out a reference or a temporary, because
        // it keeps a temporary alive to the end of the loop body.
        const auto& t = table[lang];
        QCOMPARE(QSet<QString>(t.keyBegin(), t.keyEnd()), vi_keys);
        // A blank translation has a valid key and would pass the set comparison, so the values are
        // checked as well. The failure text has the form "en:btn_edit".
        for (auto it = t.cbegin(); it != t.cend(); ++it)
            QVERIFY2(!it.value().isEmpty(), qPrintable(lang + ":" + it.key()));
    }
}

// Covers the order of fallbacks: the text in the current language, the Vietnamese text if the
// language is unknown, then the caller's default, and at last the key itself.
void TestI18n::lookup_fallback_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("def");
    QTest::addColumn<QString>("expected");

    QTest::newRow("vi") << "vi" << "settings_title" << "" << "Cấu Hình IPTV Player";
    QTest::newRow("en") << "en" << "settings_title" << "" << "IPTV Player Settings";
    QTest::newRow("cn") << "cn" << "settings_title" << "" << "IPTV 播放器设置";
    // The key is put together from a number, here "buffer_preset_3", so the numbered keys must
    // keep this exact form.
    QTest::newRow("preset 3 cn") << "cn" << QStringLiteral("buffer_preset_%1").arg(3) << ""
                                 << "100 MB (高 - 高清/点播)";
    QTest::newRow("preset 5 vi") << "vi" << "buffer_preset_5" << "" << "500 MB (Cực đại - Mạng yếu)";
    QTest::newRow("view label keeps two spaces") << "en" << "view_1_screen" << "" << "▣  1 Screen";
    QTest::newRow("unknown language uses vi") << "fr" << "az_sort" << "" << "Tên A-Z";
    QTest::newRow("empty language uses vi") << "" << "error_title" << "" << "Lỗi";
    // The lookup compares language codes exactly: "EN" counts as unknown and gives Vietnamese.
    // Lower-casing belongs to the loader, which load_language() covers.
    QTest::newRow("upper case code is not en") << "EN" << "error_title" << "" << "Lỗi";
    QTest::newRow("default ignored when key exists") << "en" << "btn_edit" << "Other" << "✏️ Edit";
    // With no default the key itself comes back, so a missing text shows up as its key and not as
    // a blank.
    QTest::newRow("missing key, no default") << "en" << "no_such_key" << "" << "no_such_key";
    QTest::newRow("missing key, default") << "en" << "no_such_key" << "Fallback" << "Fallback";
    QTest::newRow("missing key, unknown language") << "fr" << "no_such_key" << "" << "no_such_key";
    QTest::newRow("extra key") << "en" << "record_stopped" << "" << "⏹️ Recording stopped";
}

void TestI18n::lookup_fallback()
{
    QFETCH(QString, lang);
    QFETCH(QString, key);
    QFETCH(QString, def);
    QFETCH(QString, expected);

    // Set directly, without the loader, so that odd codes such as "" and "EN" reach the lookup
    // unchanged.
    i18n::CURRENT_LANG = lang;
    QCOMPARE(_t(key, def), expected);
    // Leaving the default out must give the same result as passing an empty one.
    if (def.isEmpty())
        QCOMPARE(_t(key), expected);
}

// Only the language part of the locale decides: both English locales give "en" and both Chinese
// ones "cn". A language without a table, and the "C" locale, give "vi".
void TestI18n::system_language_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("lang");
    QTest::newRow("english us") << "en_US" << "en";
    QTest::newRow("english gb") << "en_GB" << "en";
    QTest::newRow("chinese") << "zh_CN" << "cn";
    QTest::newRow("chinese taiwan") << "zh_TW" << "cn";
    QTest::newRow("vietnamese") << "vi_VN" << "vi";
    QTest::newRow("french: default") << "fr_FR" << "vi";
    QTest::newRow("C: default") << "C" << "vi";
}

void TestI18n::system_language()
{
    QFETCH(QString, locale);
    QFETCH(QString, lang);
    QCOMPARE(i18n::language_for_locale(QLocale(locale)), lang);
}

// Keeps the stored code apart from the text shown, because the two can differ, as the "fr" row
// shows.
void TestI18n::load_language_data()
{
    QTest::addColumn<QByteArray>("content");  // empty: no config.json at all
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("cancel_text");

    QTest::newRow("no file") << QByteArray() << "vi" << "Hủy";
    QTest::newRow("en") << QByteArray(R"({"language": "en"})") << "en" << "Cancel";
    // The loader lower-cases the code. Without that, "EN" would be an unknown language to the
    // lookup and give Vietnamese texts.
    QTest::newRow("EN upper case") << QByteArray(R"({"language": "EN"})") << "en" << "Cancel";
    QTest::newRow("cn") << QByteArray(R"({"language": "cn"})") << "cn" << "取消";
    // An unknown code is kept as written; only the lookup falls back to Vietnamese.
    QTest::newRow("fr kept, vi texts") << QByteArray(R"({"language": "fr"})") << "fr" << "Hủy";
    QTest::newRow("absent") << QByteArray(R"({"playlists": []})") << "vi" << "Hủy";
    QTest::newRow("not text") << QByteArray(R"({"language": 5})") << "vi" << "Hủy";
    QTest::newRow("null") << QByteArray(R"({"language": null})") << "vi" << "Hủy";
    // The closing brace is missing, so the JSON does not parse and the "en" inside it must not be
    // used.
    QTest::newRow("damaged file") << QByteArray(R"({"language": "en")") << "vi" << "Hủy";
    QTest::newRow("not an object") << QByteArray(R"(["en"])") << "vi" << "Hủy";
}

// Writes the row's config.json into a fresh program folder, loads the language from it and checks
// both the stored code and a text looked up with it.
void TestI18n::load_language()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, lang);
    QFETCH(QString, cancel_text);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Has to come before load_app_language(), which would otherwise look for the settings in
    // another folder.
    app::set_program_dir(dir.path());
    if (!content.isEmpty()) {
        // The file object lives only in this block, so its data is flushed and the file closed
        // before the loader opens it.
        QFile f(dir.filePath("config.json"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    // Start from another language so a silent no-op would show.
    i18n::CURRENT_LANG = QStringLiteral("cn");
    i18n::load_app_language();
    QCOMPARE(i18n::CURRENT_LANG, lang);
    QCOMPARE(_t("cancel"), cancel_text);
}

void TestI18n::placeholders_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected");

    i18n::CURRENT_LANG = QStringLiteral("vi");
    // text_in() is given the language by name, so one table can hold texts of all three languages
    // whatever CURRENT_LANG says.
    QTest::newRow("now playing vi") << i18n::text_in("vi", "epg_now_playing")
                                    << QStringList{"10:00", "11:30", "Thời sự"}
                                    << "📺 Đang phát (10:00-11:30): Thời sự";
    QTest::newRow("now playing en") << i18n::text_in("en", "epg_now_playing")
                                    << QStringList{"20:00", "21:00", "News"}
                                    << "📺 Playing (20:00-21:00): News";
    QTest::newRow("lost connection cn") << i18n::text_in("cn", "lost_connection")
                                        << QStringList{"2", "3"} << "⚠️ 连接断开！正在重试 (2/3) ...";
    // Filled text must not be searched again. Replacing the first "{}" over and over would turn
    // "{} - {}" into "a{}b - {}" and then into "acb - {}".
    QTest::newRow("braces inside an argument stay") << "{} - {}" << QStringList{"a{}b", "c"}
                                                    << "a{}b - c";
    // A placeholder without an argument stays visible, and in the next row the surplus argument is
    // dropped; neither is an error.
    QTest::newRow("too few arguments") << "({}/{})" << QStringList{"1"} << "(1/{})";
    QTest::newRow("too many arguments") << "[{}]" << QStringList{"x", "y"} << "[x]";
    QTest::newRow("no placeholder") << "plain" << QStringList{"x"} << "plain";
    QTest::newRow("adjacent") << "{}{}" << QStringList{"A", "B"} << "AB";
}

void TestI18n::placeholders()
{
    QFETCH(QString, text);
    QFETCH(QStringList, args);
    QFETCH(QString, expected);
    QCOMPARE(i18n::fill_list(text, args), expected);
}

// Covers the form that takes loose arguments: integers, plain string literals and QString values
// may be mixed in one call.
void TestI18n::variadic_fill()
{
    // Numbers are converted and the order of the arguments is kept.
    QCOMPARE(i18n::fill(i18n::text_in("en", "player_stopped"), 2), QStringLiteral("[Screen 2] - Stopped"));
    QCOMPARE(i18n::fill(i18n::text_in("vi", "lost_connection"), 1, 3),
             QStringLiteral("⚠️ Mất kết nối! Đang thử lại (1/3) ..."));
    QCOMPARE(i18n::fill(i18n::text_in("cn", "epg_now_playing"), "08:00", QStringLiteral("09:00"), "早间新闻"),
             QStringLiteral("📺 正在播放 (08:00-09:00): 早间新闻"));
}

void TestI18n::libmpv_error_has_four_lines()
{
    for (const char* lang : {"vi", "en", "cn"}) {
        // split() keeps empty parts, so the blank second line counts towards the four.
        const QStringList lines = i18n::text_in(lang, "libmpv_error").split('\n');
        // A failed QCOMPARE leaves the function, so the indexes below never go past the end of the
        // list.
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines[0].startsWith(QStringLiteral("❌ ")));
        QVERIFY(lines[1].isEmpty());
        // The Debian package to install, not a Windows library file.
        QVERIFY(lines[2].contains("libmpv2"));
        QVERIFY(!lines[0].contains(".dll"));
    }
    QCOMPARE(i18n::text_in("en", "libmpv_error").split('\n').last(),
             QStringLiteral("(sudo apt install libmpv2) and start the player again."));
}

// Creates only a QCoreApplication, so the tests need no display. The .moc include is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestI18n)
#include "test_i18n.moc"
