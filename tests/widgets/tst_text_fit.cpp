// The width helpers of text_fit against what Qt really does with the text, and the shown-whole
// check of form_checks against the same: a line edit too narrow for its text scrolls it sideways.
#include <QtTest>

#include <QFont>
#include <QLineEdit>
#include <QWidget>

#include "form_checks.h"
#include "widgets/text_fit.h"

namespace {

// How far `edit` has scrolled its text to keep the cursor at its end in view: the cursor's way
// from the text's start to its end, as the line edit draws it, falls short of the text's advance
// by as much. The line edit works the scroll out as it paints.
int scrolled_by(QLineEdit* edit)
{
    const auto cursor_x = [edit] {
        edit->repaint();
        return edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().x();
    };
    edit->home(false);
    const int start = cursor_x();
    edit->end(false);
    const int end = cursor_x();
    return edit->fontMetrics().horizontalAdvance(edit->text()) - (end - start);
}

} // namespace

class TestTextFit : public QObject {
    Q_OBJECT

private slots:
    void line_edit_data();
    void line_edit();
};

// A line edit of the form, limited to 50 px, fitted to the texts it shows (none: left as the form
// has it), and then made `narrower` than that: the check finds its text cut exactly when the line
// edit scrolls it, and the fitted width is the least that shows the widest text whole.
void TestTextFit::line_edit_data()
{
    QTest::addColumn<QFont>("font");
    QTest::addColumn<QMargins>("textMargins");
    QTest::addColumn<bool>("frame");
    QTest::addColumn<QStringList>("texts"); // fitted to
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("narrower");
    QTest::addColumn<bool>("cut");

    const QFont sans("DejaVu Sans", 10);
    const QFont serif("DejaVu Serif", 13);
    const QMargins none;
    const QMargins margins(5, 0, 7, 0);
    const QStringList value{"-10.000"};
    QTest::newRow("the form's limit") << sans << none << true << QStringList() << "-10.000" << 0
                                      << true;
    QTest::newRow("fitted") << sans << none << true << value << "-10.000" << 0 << false;
    QTest::newRow("a pixel narrower") << sans << none << true << value << "-10.000" << 1 << true;
    QTest::newRow("fitted to the widest")
        << sans << none << true << QStringList{"0.000", "-100.000", "1.000"} << "-100.000" << 0
        << false;
    QTest::newRow("a narrower text") << sans << none << true << QStringList{"0.000", "-100.000"}
                                     << "0.000" << 1 << false;
    QTest::newRow("text margins") << sans << margins << true << value << "-10.000" << 0 << false;
    QTest::newRow("text margins, a pixel narrower")
        << sans << margins << true << value << "-10.000" << 1 << true;
    QTest::newRow("no frame") << sans << none << false << value << "-10.000" << 0 << false;
    QTest::newRow("no frame, a pixel narrower")
        << sans << none << false << value << "-10.000" << 1 << true;
    QTest::newRow("larger font") << serif << none << true << value << "-10.000" << 0 << false;
    QTest::newRow("larger font, a pixel narrower")
        << serif << none << true << value << "-10.000" << 1 << true;
    QTest::newRow("empty") << sans << none << true << QStringList() << QString() << 0 << false;
}

void TestTextFit::line_edit()
{
    QFETCH(QFont, font);
    QFETCH(QMargins, textMargins);
    QFETCH(bool, frame);
    QFETCH(QStringList, texts);
    QFETCH(QString, shown);
    QFETCH(int, narrower);
    QFETCH(bool, cut);

    QWidget window;
    window.setFont(font);
    auto* edit = new QLineEdit(&window);
    edit->setObjectName("edit");
    edit->setTextMargins(textMargins);
    edit->setFrame(frame);
    edit->setMaximumWidth(50);
    text_fit::fit_line_edit(edit, texts);
    edit->setFixedWidth(edit->maximumWidth() - narrower);
    window.resize(400, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    edit->setText(shown);

    QCOMPARE(scrolled_by(edit) > 0, cut);
    const auto [needed, given] = form_checks::text_width_needed_and_given(edit);
    QCOMPARE(given < needed, cut);
    QCOMPARE(form_checks::cut_off_controls_now(&window).isEmpty(), !cut);
}

QTEST_MAIN(TestTextFit)
#include "tst_text_fit.moc"
