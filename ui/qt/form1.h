#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/identity.h"
#include "device/transport.h"
#include "ui/window.h"

// From here on, when Qt finds no display to open the window on, the program says so on stderr
// first, then what Qt's platform plugins said meanwhile, and ends with exit code 2, where Qt
// would abort; until displayOpened(), which hands on what they said once the display is open.
void exitWhenNoDisplay();
void displayOpened();

// The report window of ui/window.h: the report of the last run as a read-only text to select,
// the action buttons (window::actionButtons), and buttons to copy what it shows and to close the
// window. Made hidden.
class ReportWindow : public QDialog {
 public:
  explicit ReportWindow(QWidget* parent);
  // Shows `report`, in the system's 8-bit encoding, from now on.
  void setReport(const std::string& report);

 protected:
  // Enables each action button as window::available() says now.
  void showEvent(QShowEvent* event) override;

 private:
  void showView(const window::View& view);
  void run(window::Action action);
  // Asks for the vendor name and catalog number, its boxes filled with `texts`; true and the
  // texts given after OK.
  bool askVendorTexts(std::pair<std::string, std::string>& texts);
  void refresh();

  QPlainTextEdit* text_;
  std::string report_;
  std::vector<std::pair<window::Action, QPushButton*>> actions_;
};

// The devices window of ui/window.h: the devices a search found, a line of what it came to, and
// buttons to use the chosen device's address and to close the window. Made hidden.
class DevicesWindow : public QDialog {
  Q_OBJECT

 public:
  explicit DevicesWindow(QWidget* parent);
  // Shows no rows and window::searchingText, as a search begins.
  void searching();
  // Shows what the search found.
  void found(const discovery::Result& result);

 signals:
  // A device was chosen: its address for the address box.
  void chosen(const QString& address);

 private:
  void use();

  QTreeWidget* list_;
  QLabel* line_;
  QPushButton* use_;
};

// The main window of ui/window.h on Qt: an address box, a button that runs one EDS generation
// for that address, and a status box that shows the run's status texts; a click on the status
// box, or Ctrl+window::reportKey, opens the report window with the last run's report.
class Form1 : public QWidget {
  Q_OBJECT

 public:
  // Runs each generation through `connector`, asking the identity through `identityReader`
  // (none: nothing asked): the program's choice of the channels it offers.
  // From here on a signal that would end the process ends it as on the command line, its run's
  // temporary file removed first (OutputFile::endOnSignals); so the window is to be made on the
  // thread that runs the generations.
  // Searches the network through `search` (none: button2 shows, and finds nothing), on a thread
  // of its own.
  explicit Form1(Connector connector, IdentityReader identityReader = {},
                 window::Search search = {});
  // Waits for a search still running.
  ~Form1() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void InitializeComponent();
  // Runs one generation, synchronously, for the address box's text; the address box and the
  // button take no input meanwhile, and input given during the run is dropped.
  void button1_Click();
  // Opens the report window with the last run's report, or raises it; none before a run.
  void showReport();
  // Opens the devices window and starts a search beside the window; starts nothing while one
  // runs.
  void button2_Click();
  // Shows the search's result, once it has ended.
  void searched(const discovery::Result& result);

  QLineEdit* textBox1;
  QLabel* label1;
  QPushButton* button1;
  QPushButton* button2;
  QLineEdit* textBox2;
  Connector connector_;
  IdentityReader identityReader_;  // how a run asks the device's identity; none: it asks nothing
  bool reported_ = false;          // whether a run left a report
  ReportWindow* reportWindow_;
  window::Search search_;
  std::thread searching_;  // the search, while it runs
  DevicesWindow* devicesWindow_;
};
