// A page the VS Code host opens on its own goes to the browser while the
// screen stands; one that fills a view is left to the views panel.
#include <gtest/gtest.h>

#include <QDesktopServices>

#include "screen_fixture.h"

namespace {

class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened.append(url); }
};

TEST(ScreenWebviews, OwnPagesOpenInTheBrowser) {
  ScreenWindow w;
  w.show();
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler("http", &catcher, "open");
  const auto tell = [&](const char* params) {
    w.app->vscode.onNotification("velmora/webview", *parseJsonOrdered(QString::fromUtf8(params)));
  };
  tell(R"({"id":"p","title":"Page","url":"http://127.0.0.1:5/abc"})");
  tell(R"({"id":"v","title":"View","url":"http://127.0.0.1:5/def","view":"x.view"})");
  QDesktopServices::unsetUrlHandler("http");
  ASSERT_EQ(catcher.opened.size(), 1);
  EXPECT_EQ(catcher.opened[0].toString(), "http://127.0.0.1:5/abc");
}

}  // namespace

#include "screen_webviews_test.moc"
