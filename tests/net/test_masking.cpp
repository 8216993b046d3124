#include "net/masking.h"

#include <QTest>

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
        QTest::newRow("value ends at quote and blank")
            << "url 'http://h/?username=u' failed" << none << "url 'http://h/?username=******' failed";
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
    void masks_credentials()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, secrets);
        QFETCH(QString, expected);
        if (secrets.isEmpty())
            QCOMPARE(net::mask_credentials(text), expected);
        QCOMPARE(net::mask_credentials(text, secrets), expected);
    }
};

QTEST_GUILESS_MAIN(TestMasking)
#include "test_masking.moc"
