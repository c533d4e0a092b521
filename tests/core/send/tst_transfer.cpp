#include "core/send/InsertRequest.h"
#include "core/send/Transfer.h"
#include "core/send/TransferStatus.h"

#include "tests/core/send/ServletStandIn.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace tessaly;

namespace {

// A document with what a naive body would lose: escaped ampersands, "+", "%", "=", CR LF,
// Japanese text and half-width katakana.
const QString kDocument = QStringLiteral("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n"
                                         "<ROWSET>\r\n<ROW><名前>山田 &amp; ﾀﾅｶ</名前><式>1+2=3 100% a&amp;b=c</式></ROW>\r\n"
                                         "</ROWSET>\r\n");

Settings settingsFor(const QString &url)
{
    Settings settings;
    settings.url = url;
    settings.timeout = QStringLiteral("10");
    return settings;
}

// The status line at the end of one transfer.
QString transferLine(Transfer &transfer, const TransferRequest &request)
{
    QSignalSpy finished(&transfer, &Transfer::finished);
    transfer.start(request);
    if (!finished.wait(20000))
        return QStringLiteral("(not finished)");
    return statusLine(finished.first().first().value<TransferResult>());
}

// One send as the send button does it; the status line's final text.
QString sendAndWait(Transfer &transfer, const Settings &settings)
{
    const InsertRequest request = buildInsertRequest(settings, kDocument);
    return request.refusal.isEmpty() ? transferLine(transfer, request.transfer) : request.refusal;
}

quint16 closedPort()
{
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    return closed.serverPort();
}

} // namespace

class TestTransfer : public QObject {
    Q_OBJECT

    ServletStandIn m_servlet;

    // The servlet's requests since the last call.
    QStringList newRequests()
    {
        QTest::qWait(100);
        const QStringList all = m_servlet.requests();
        const QStringList fresh = all.mid(m_seen);
        m_seen = all.size();
        return fresh;
    }
    qsizetype m_seen = 0;

private slots:
    void initTestCase() { QVERIFY(m_servlet.isRunning()); }

    void formDecoderRecoversTheFields()
    {
        const QString charset = QStringLiteral("EUC-JP");
        Transfer transfer;
        // The URL is used with the spaces around it.
        Settings settings = settingsFor(u"  "_qs + m_servlet.url(QStringLiteral("/insert")) + u' ');
        settings.charset = charset;
        settings.table = QStringLiteral("  社員+給与 ");
        const QJsonObject answer = QJsonDocument::fromJson(sendAndWait(transfer, settings).toUtf8()).object();
        QCOMPARE(answer.value(u"contentType").toString(),
                 QStringLiteral("application/x-www-form-urlencoded; charset=") + charset);
        const QJsonArray expected{QJsonArray{u"command"_qs, u"insert"_qs}, QJsonArray{u"tabName"_qs, u"社員+給与"_qs},
                                  QJsonArray{u"xmlText"_qs, kDocument}};
        QCOMPARE(answer.value(u"fields").toArray(), expected);
    }

    void credentialsGoOnlyToTheUrlsOriginWhenAsked()
    {
        Transfer transfer;
        Settings settings = settingsFor(m_servlet.url(QStringLiteral("/auth")));
        settings.user = QStringLiteral(" scott ");
        settings.password = QStringLiteral(" tiger ");
        newRequests();
        QCOMPARE(sendAndWait(transfer, settings), QStringLiteral("認証OK"));
        QCOMPARE(newRequests(), (QStringList{u"POST /auth auth=no"_qs, u"POST /auth auth=yes"_qs}));

        // A redirect within the origin keeps the POST; credentials are asked for again.
        settings.url = m_servlet.url(QStringLiteral("/redirect/307/same/auth"));
        QCOMPARE(sendAndWait(transfer, settings), QStringLiteral("認証OK"));
        QCOMPARE(newRequests(), (QStringList{u"POST /redirect/307/same/auth auth=no"_qs, u"POST /auth auth=no"_qs,
                                             u"POST /auth auth=yes"_qs}));

        // Nothing at all reaches another origin: neither the body nor the credentials.
        settings.url = m_servlet.url(QStringLiteral("/redirect/307/other/auth"));
        const QString line = sendAndWait(transfer, settings);
        QVERIFY2(line.startsWith(u"エラー12156:サーバが別の場所へ転送しようとしたため送信を中止しました（307 http://127.0.0.1:"_qs), qPrintable(line));
        QCOMPARE(newRequests(), QStringList{u"POST /redirect/307/other/auth auth=no"_qs});

        // Wrong credentials are refused once more: the transfer ends with the server's answer.
        settings.url = m_servlet.url(QStringLiteral("/auth"));
        settings.password = QStringLiteral("wrong");
        QCOMPARE(sendAndWait(transfer, settings), QStringLiteral("認証が必要です"));
        QCOMPARE(newRequests(), (QStringList{u"POST /auth auth=no"_qs, u"POST /auth auth=yes"_qs}));
    }

    // Every failure ends in one of the program's codes with its own text; every answer is shown
    // decoded. The silence limit is one second, the overall limit three.
    void statusLineForEachServer_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("proxy");
        QTest::addColumn<QString>("line");
        const QString origin = m_servlet.url({});
        QTest::newRow("silent") << origin + u"/silent"_qs << QString()
                                << u"エラー12002:サーバから1秒間応答がなかったため、送信を打ち切りました。"_qs;
        // A byte every 0.2 s keeps the silence limit from ending it.
        QTest::newRow("trickle") << origin + u"/trickle"_qs << QString()
                                 << u"エラー12002:3秒以内に送信が終わらなかったため中止しました。"_qs;
        QTest::newRow("error status, empty body")
            << origin + u"/error-empty"_qs << QString() << u"エラー400:Bad Request"_qs;
        QTest::newRow("scheme") << u"ftp://127.0.0.1/insert"_qs << QString()
                                << u"エラー12006:URLの方式「ftp」には対応していません。"_qs;
        QTest::newRow("password in an unusable URL") << u"http://scott:tiger@/insert"_qs << QString()
                                                     << u"エラー12005:URL「http://scott:****@/insert」が正しくありません。"_qs;
        QTest::newRow("POST turned into GET")
            << origin + u"/redirect/302/same/insert"_qs << QString()
            << u"エラー12156:サーバが別の場所へ転送しようとしたため送信を中止しました（302 %1/insert）。"_qs.arg(origin);
        QTest::newRow("redirect loop") << origin + u"/loop"_qs << QString()
                                       << u"エラー12156:サーバの転送が繰り返されたため送信を中止しました。"_qs;
        QTest::newRow("undecompressable") << origin + u"/gzip-broken"_qs << QString()
                                          << u"エラー12175:サーバの応答を展開できませんでした。"_qs;
        QTest::newRow("proxy refused") << origin + u"/insert"_qs << u"127.0.0.1:%1"_qs.arg(closedPort())
                                       << u"エラー12165:プロキシサーバに接続できませんでした。"_qs;
        QTest::newRow("malformed proxy") << origin + u"/insert"_qs << u"socks5://u:secret@127.0.0.1:1080"_qs
                                         << u"エラー12033:プロキシ「socks5://u:****@127.0.0.1:1080」が正しくありません。"
                                            "「ホスト名:ポート番号」の形で指定して下さい。"_qs;
        for (const QString &proxy : {u"127.0.0.1:%1"_qs, u"http://127.0.0.1:%1"_qs})
            QTest::newRow("proxy") << u"http://tessaly.invalid/insert"_qs << proxy.arg(m_servlet.port())
                                   << u"proxied http://tessaly.invalid/insert"_qs;
        QString lines;
        for (int i = 0; i < 300; ++i)
            lines += QStringLiteral("行%1:あいうえおｱｲｳｴｵ\r\n").arg(i);
        QTest::newRow("chunks") << origin + u"/chunks"_qs << QString() << lines;
        // Neither named nor UTF-8: read in the character set of the settings.
        QTest::newRow("undeclared Shift_JIS") << origin + u"/undeclared"_qs << QString() << u"登録しました。ｶﾅ"_qs;
        QTest::newRow("declared EUC-JP") << origin + u"/error-body"_qs << QString() << u"データベースエラー：ORA-00942"_qs;
        QTest::newRow("endless") << origin + u"/endless"_qs << QString()
                                 << QString(Transfer::kAnswerLimit, u'x')
                                        + u"\n（応答が大きすぎるため、先頭の1048576バイトだけを表示しています。）"_qs;
    }
    void statusLineForEachServer()
    {
        QFETCH(QString, url);
        QFETCH(QString, proxy);
        QFETCH(QString, line);
        TransferRequest request = buildInsertRequest(settingsFor(u"http://host/"_qs), kDocument).transfer;
        request.url = url;
        request.proxy = proxy;
        request.timeoutSeconds = 1;
        request.overallLimitSeconds = 3;
        Transfer transfer;
        QCOMPARE(transferLine(transfer, request), line);
        QVERIFY(!transfer.isRunning());
    }

    void httpsStaysInForceForUnknownProtocolNames()
    {
        Transfer transfer;
        Settings settings = settingsFor(m_servlet.url(QStringLiteral("/insert")));
        for (const char *protocol : {"icHTTPS", "ichttp"}) {
            settings.protocol = QString::fromLatin1(protocol);
            QCOMPARE(sendAndWait(transfer, settings),
                     QStringLiteral("エラー12157:サーバとの暗号化通信（SSL/TLS）を確立できませんでした。"));
        }
        settings.protocol = QStringLiteral("icHTTP");
        QVERIFY(sendAndWait(transfer, settings).contains(u"\"fields\""));
    }
};

QTEST_GUILESS_MAIN(TestTransfer)
#include "tst_transfer.moc"
