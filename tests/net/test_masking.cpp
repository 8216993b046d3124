#include "app/console.h"
#include "net/masking.h"
#include "stdout_capture.h"

#include <QTest>
#include <QUrl>

class TestMasking : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void masks_credentials_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("secrets");
        QTest::addColumn<QString>("expected");
        const QStringList none;

        QTest::newRow("get.php query")
            << "http://h.tv:8080/get.php?username=alice&password=s3cr%40t&output=ts" << none
            << "http://h.tv:8080/get.php?username=******&password=******&output=ts";
        QTest::newRow("xmltv query, password first")
            << "http://h.tv/xmltv.php?password=pw&username=bob" << none
            << "http://h.tv/xmltv.php?password=******&username=******";
        QTest::newRow("player_api with action")
            << "http://h.tv/player_api.php?username=u&password=p&action=get_live_streams" << none
            << "http://h.tv/player_api.php?username=******&password=******&action=get_live_streams";
        QTest::newRow("live stream path")
            << "http://h.tv:80/live/alice/pw123/4711.ts" << none << "http://h.tv:80/live/******/******/4711.ts";
        QTest::newRow("inside an error message")
            << "Error fetching remote playlist: 404 Not Found for url: http://h/get.php?username=a&password=b"
            << none << "Error fetching remote playlist: 404 Not Found for url: http://h/get.php?username=******&password=******";
        QTest::newRow("two addresses in one line")
            << "http://a/live/u1/p1/1.ts and http://b/x?username=u2&password=p2#frag" << none
            << "http://a/live/******/******/1.ts and http://b/x?username=******&password=******#frag";
        // A value runs to the next "&", "#" or blank: a quote may be part of a password.
        QTest::newRow("value ends at blank, quote included")
            << "url 'http://h/?username=u' failed" << none << "url 'http://h/?username=****** failed";
        QTest::newRow("user info in authority")
            << "http://user:secret@h.tv/list.m3u" << none << "http://user:******@h.tv/list.m3u";
        QTest::newRow("empty value left alone") << "http://h/get.php?username=&password=" << none
                                                << "http://h/get.php?username=&password=";
        QTest::newRow("other keys untouched") << "http://h/a?user=x&pass=y&token=z" << none
                                              << "http://h/a?user=x&pass=y&token=z";
        QTest::newRow("live path without stream segment untouched")
            << "https://cdn.example/live/channel1/index.m3u8" << none
            << "https://cdn.example/live/channel1/index.m3u8";
        QTest::newRow("plain live folder") << "https://cdn.example/live/index.m3u8" << none
                                           << "https://cdn.example/live/index.m3u8";
        QTest::newRow("no address") << "Connection refused" << none << "Connection refused";
        QTest::newRow("known secrets in path")
            << "Error fetching remote playlist: 404 for url: http://h.tv:8080/alice/pw" << QStringList{"alice", "pw"}
            << "Error fetching remote playlist: 404 for url: http://h.tv:8080/******/******";
        QTest::newRow("short secret only as whole segment")
            << "Read timed out for http://h/a/b?x=1" << QStringList{"a", "b", ""}
            << "Read timed out for http://h/******/******?x=1";
    }
    // Passwords made of the characters that used to end the masking early, in the lines
    // that printed them.
    void masks_hostile_values_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("secrets");
        QTest::addColumn<QString>("expected");
        const QStringList none;
        const QString guide = QStringLiteral("[+] Found EPG URL: http://h/xmltv.php?username=%1&password=%2. Starting background update.");
        const QString masked_guide = guide.arg("******", "******");
        for (const char* pass : {"p'Leak9", "p\"Leak9", "p<Leak9>", "<Leak9", "Leak9'", "a.b,c"})
            QTest::newRow(qPrintable(QStringLiteral("guide line, unknown ") + pass))
                << guide.arg("u", QString::fromUtf8(pass)) << none << masked_guide;
        QTest::newRow("full stop of a sentence stays") << "Downloading EPG from http://h/x?password=abc." << none
                                                       << "Downloading EPG from http://h/x?password=******.";
        QTest::newRow("live path with quotes and brackets")
            << "[*] Stream lost. Reconnect attempt 1/3 for http://h/live/u'1/p\"<x>/7.ts" << none
            << "[*] Stream lost. Reconnect attempt 1/3 for http://h/live/******/******/7.ts";
        QTest::newRow("known secret raw, anywhere")
            << "Failed downloading EPG http://h/p'Leak9/guide.xml: 'p'Leak9' refused" << QStringList{"p'Leak9"}
            << "Failed downloading EPG http://h/******/guide.xml: '******' refused";
        QTest::newRow("known secret percent-encoded")
            << "[-] Could not load playlist: http://h/get.php?x=1&u=p%27Leak9%3C%3E and p%27leak9%3c%3e"
            << QStringList{"p'Leak9<>"} << "[-] Could not load playlist: http://h/get.php?x=1&u=****** and p%27leak9%3c%3e";
        QTest::newRow("known secret encoded, lower-case hex") << "u=p%3cx" << QStringList{"p<x"} << "u=******";
        QTest::newRow("short secret only as a whole word")
            << "[+] Loaded 1 channels via Xtream Codes JSON API. a" << QStringList{"a", "1"}
            << "[+] Loaded ****** channels via Xtream Codes JSON API. ******";
    }
    void masks_hostile_values()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, secrets);
        QFETCH(QString, expected);
        QCOMPARE(net::mask_credentials(text, secrets), expected);
    }

    void masks_credentials()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, secrets);
        QFETCH(QString, expected);
        if (secrets.isEmpty())
            QCOMPARE(net::mask_credentials(text), expected);
        QCOMPARE(net::mask_credentials(text, secrets), expected);
    }

    // File names and very short values are never remembered: masked everywhere, they hid
    // "m3u" of every playlist name and turned the manager's addresses into "******".
    void file_names_and_short_values_are_not_remembered()
    {
        net::remember_secrets({QStringLiteral("tv.m3u"), QStringLiteral("INDEX.M3U8"), QStringLiteral("ab"),
                               QStringLiteral("m3u"), QStringLiteral("list.txt")});
        const QString text = QStringLiteral("playlist.m3u http://h/lists/tv.m3u http://h/iptv/INDEX.M3U8 ab m3u list.txt");
        QCOMPARE(net::mask_credentials(text), text);
    }

    // Last: what is remembered stays for the life of the process. Every console line is
    // masked with it, whoever prints the line.
    void console_lines_mask_remembered_secrets()
    {
        const QString user = QStringLiteral("Qv'8<user>");
        const QString pass = QStringLiteral("Wk\"9 &pass");
        net::remember_secrets({user, pass, QString()});
        StdoutCapture out;
        app::console_line(QStringLiteral("[-] Failed downloading EPG from %1 as %2: %3")
                              .arg(QString::fromLatin1(QUrl::toPercentEncoding(pass)), user, pass));
        app::console_line(QStringLiteral("[+] Loaded 5 channels from http://h/get.php?username=Qv%278%3Cuser%3E&password=x"));
        const QStringList lines = out.lines();
        QCOMPARE(lines, QStringList({QStringLiteral("[-] Failed downloading EPG from ****** as ******: ******"),
                                     QStringLiteral("[+] Loaded 5 channels from http://h/get.php?username=******&password=******")}));
    }
};

QTEST_GUILESS_MAIN(TestMasking)
#include "test_masking.moc"
