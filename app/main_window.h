// mainWindow: the control panel's one top-level window, the only place where the panels meet
// the headset. It shows the panels in a shaped, frameless window with a tray icon, binds to one
// headset at a time (its control interface and its audio endpoints), carries the user's
// actions to the headset and the headset's events to the panels, and keeps the user's choices
// in the settings file. Everything runs on the GUI thread except the listener operations,
// which the device library calls on its own threads and which only hand work over.
#pragma once

#include <QDBusConnection>
#include <QDomDocument>
#include <QList>
#include <QPoint>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "app/human_widget.h"
#include "devicelib/audio_device.h"
#include "devicelib/device_detector.h"
#include "devicelib/quillon_device.h"

class BypassButton;
class ClockWatcher;
class CloseRequestWatcher;
class LeftPanel;
class QAction;
class QLabel;
class QMenu;
class RightPanel;
class TopPanel;
class TrayHostWatch;

class mainWindow : public QWidget,
                   public quillon::DeviceDetectorListener,
                   public quillon::IQuillonDeviceEventsListener,
                   public quillon::IAudioDeviceHandler {
  Q_OBJECT

 public:
  struct Setup {
    // Where headsets are found and opened; null: the process's platform. Endpoint objects
    // come from the process's platform in every case (AudioDevice::Create).
    quillon::win32::Win32Api* platform = nullptr;
    // Folder of the settings file; empty: the user's data location and "/Quillon/Headset/".
    QString settingsFolder;
    // The preset file; empty: the one defaultPresetFilePath() finds.
    QString presetFile;
    // Serve the close request on the session bus.
    bool closeRequests = true;
    // Show the tray icon only while the desktop has a tray host, and minimise instead of
    // hiding while it has none; false: the icon at once, and every close hides.
    bool watchTrayHost = true;
    // The bus for both; none: the session bus.
    std::optional<QDBusConnection> bus;
  };

  explicit mainWindow(QWidget* parent = nullptr);
  explicit mainWindow(const Setup& setup, QWidget* parent = nullptr);
  ~mainWindow() override;

  // Enables or disables "Restore" and "Information"; "Exit" stays enabled.
  void SetTrayActionsEnabled(bool on);

  // The settings file: the settings folder followed by "Quillon.ini".
  QString settingsFilePath() const;
  // Whether a headset is bound, and whether it has an endpoint object.
  bool isBound() const { return boundInstance_ != nullptr; }
  bool hasEndpoints() const { return endpoint_ != nullptr; }
  // Null while the desktop has no tray host.
  QSystemTrayIcon* trayIcon() const { return trayIcon_; }
  QMenu* trayMenu() const { return trayMenu_; }
  // Whether closing the window hides it to the tray (a tray is there to bring it back) rather
  // than minimising it.
  bool hidesToTray() const;

  // ---- Listener operations, called by the device library on its threads.
  void OnDeviceArrived(quillon::DeviceInstance* dev) override;
  void OnDeviceRemoved(quillon::DeviceInstance* dev) override;
  bool OnDeviceHandleChanged(quillon::DeviceInstance* dev, quillon::win32::HANDLE inUse,
                             quillon::win32::HANDLE replacement) override;
  void OnQuillonDeviceEvent(quillon::win32::SYSTEMTIME time, quillon::QuillonDriverEvents event,
                            void* payload) override;
  void OnDeviceChanged() override;
  void OnEndpointStateChanged(quillon::EndpointType type, quillon::EndpointState state) override;
  void OnEndpointVolumeChanged(quillon::EndpointType type, quillon::win32::DWORD flags,
                               quillon::win32::DWORD reserved) override;

 signals:
  void DeviceArrived(quillon::DeviceInstance* dev);
  void DeviceRemoved(quillon::DeviceInstance* dev);
  void QuillonEventEQBandChanged(void* block);
  void QuillonEventMaskChanged();
  void QuillonEventEQChanged(void* block);
  void QuillonEventDolbyChanged(void* block);
  void QuillonEventPL2Changed(void* block);
  void QuillonEventSpeakerConfigChanged();
  // The daemon's clipping report; the block holds a ClippingReport.
  void QuillonEventClipping(void* block);
  void MultiChannelStateChanged(bool on);
  void CloseWindow();
  void RestartMicFeedback();

 public slots:
  // Writes the settings file, unless the window is putting values into the panels.
  void SaveSettings();

 private slots:
  void iconActivated(QSystemTrayIcon::ActivationReason reason);
  void ShowAboutDialog();
  void RestoreWindow();
  // The minimise button and every close: hides to the tray, or minimises without one.
  void MinimizeWindow();
  // Puts the icon into the tray once there is a tray host.
  void showTrayIcon();
  void SetLogoEnabled(bool on);
  void ProcessDeviceArrived(quillon::DeviceInstance* dev);
  void ProcessDeviceRemoved(quillon::DeviceInstance* dev);
  void EQBandChangeHandler(int band, int level);
  void onMuteMicHandler(bool muted);
  void onMuteVolHandler(bool muted);
  void onMicLevelChangeHandler(int level);
  void onVolLevelChangeHandler(int level);
  void onDolbyButtonHandler(bool on);
  void onSpeakerConfigChange(HumanWidget::SystemType type);
  void onQuillonEventEQBandChange(void* block);
  void onQuillonEventMaskChange();
  void onQuillonEventEQChange(void* block);
  void onQuillonEventDolbyChange(void* block);
  // Another program set the Pro Logic II state: the panel keeps it as its own choice for the
  // current kind of source type (7.1 or the others).
  void onQuillonEventPL2Change(void* block);
  void onQuillonEventSpeakerConfigChange();
  void onQuillonEventClipping(void* block);
  // A lamp of the speaker display was clicked: plays the speaker test at that position.
  void onSpeakerClicked(quint32 position);
  void MicCheckChecked(int state);
  void onMultiChannelStateChanged(bool on);
  void onCloseWindow();
  void onRestartMicFeedback();
  // The system clock was set: re-reads the last-heard time from the settings file.
  void ReloadLastHeard();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // ---- Frame and tray (main_window.cpp)
  void createChildren();
  void createLayout();
  void createTrayMenu();
  void watchTrayHost();
  QDBusConnection bus() const;
  // The tray icon's tooltip: the panel's name and whether a headset is bound.
  void updateTrayToolTip();
  void connectPanels();
  void StartCloseRequestWatcher();
  void StopCloseRequestWatcher();
  // The queued connections of the signals the detector's and the driver's threads raise.
  void connectDeviceSignals();
  // The pictures of the surround state: the logos and the speaker display's lamps.
  void showSurroundPictures(bool on);

  // ---- Headsets coming and going (main_window_headsets.cpp), over the binding helpers
  void bindInstance(quillon::DeviceInstance* dev);
  void retryBinding();
  bool OpenDevice(quillon::win32::HANDLE handle);
  // Steps after the control interface is open: endpoints, initial state, settings file.
  void completeBinding();
  void ReadInitialState();
  void adoptReplacementDevice();

  // ---- Binding helpers (main_window_binding.cpp): the bound headset's handles and objects.
  // They call nothing in the window's other files and touch no panel.
  void startDetector();
  // INVALID_HANDLE_VALUE without a detector or when the instance does not open.
  quillon::win32::HANDLE openInstanceHandle(quillon::DeviceInstance* dev);
  // Starts the retry timer for the first headset, a limited number of times.
  void scheduleBindRetry();
  // Opens the device on the handle; false (and no device) when it does not open.
  bool openControlInterface(quillon::win32::HANDLE handle);
  // The endpoint object of the bound device's audio interface link, when it has one.
  void openEndpoints(bool micFeedback);
  // Detector's thread: opens a device on the replacement of the bound handle and keeps it
  // for adoptReplacement; false when inUse is not the bound handle or the device fails.
  bool openReplacement(quillon::DeviceInstance* dev, quillon::win32::HANDLE inUse,
                       quillon::win32::HANDLE replacement);
  // GUI thread: makes the kept replacement the device (its endpoints released); false when
  // there is none or it is no longer the bound headset's.
  bool adoptReplacement();
  void dropReplacement();
  void releaseEndpoints();
  // Releases the endpoints and the device and clears the bound instance.
  void releaseDevice();
  // The channel counts of the bound headset's formats record, each once, in its order.
  QList<int> supportedChannelCounts();
  // The render endpoint's channel count; 0 without an endpoint object or on failure.
  int renderChannelCount();
  // The bound headset's highest rate, from its formats record; 48000 when unknown.
  int boundSampleRate();

  // ---- Events and actions (main_window_events.cpp)
  void UpdateMultiChannelState();
  void applyEndpointVolume(quillon::EndpointType type, quillon::win32::DWORD flags);
  void applyEndpointState(quillon::EndpointType type, quillon::EndpointState state);
  // The Pro Logic II state chosen for the current source type, and where it is kept.
  bool decoderOn();
  bool& decoderChoice();
  // Sends that state unless the driver is known to hold it already: a change another program
  // made is not overwritten before the panel has heard of it.
  void sendDecoderState();

  // ---- Settings (main_window_settings.cpp)
  QString BuildSettingsDocument() const;
  QDomDocument buildSettings() const;
  bool LoadSettings();
  // Keeps a settings file that cannot be read beside it, so the next save loses nothing.
  void setAsideUnreadableSettings();
  // Sends the panels' equalizer and surround state to the bound headset; with applied false
  // (no settings document was read) the equalizer only.
  void sendPanelStateToDevice(bool applied);
  QDomElement pl2ToXml(QDomDocument* document) const;
  void pl2FromXml(const QDomElement& element);

  Setup setup_;
  quillon::win32::Win32Api& platform_;

  // Frame
  QPoint dragOffset_;
  bool dragging_ = false;
  BypassButton* bypassButton_ = nullptr;
  QLabel* secondLogo_ = nullptr;
  QLabel* headphonesLogo_ = nullptr;
  LeftPanel* leftPanel_ = nullptr;
  RightPanel* rightPanel_ = nullptr;
  TopPanel* topPanel_ = nullptr;
  QSystemTrayIcon* trayIcon_ = nullptr;
  TrayHostWatch* trayHostWatch_ = nullptr;
  // A headset was bound once in this run: its absence is news.
  bool everBound_ = false;
  // The window was last minimised by MinimizeWindow.
  bool minimizedByUs_ = false;
  QMenu* trayMenu_ = nullptr;
  QAction* restoreAction_ = nullptr;
  QAction* informationAction_ = nullptr;
  CloseRequestWatcher* closeRequestWatcher_ = nullptr;
  ClockWatcher* clockWatcher_ = nullptr;

  // Binding
  quillon::DeviceDetector* detector_ = nullptr;
  QList<quillon::DeviceInstance*> devices_;
  quillon::DeviceInstance* boundInstance_ = nullptr;
  quillon::QuillonDevice* device_ = nullptr;
  quillon::AudioDevice* endpoint_ = nullptr;
  bool updating_ = false;
  // While the settings document is put into the panels at binding, band moves stay in the
  // panel; the headset then gets the resulting state once.
  bool holdBandWrites_ = false;
  // The Pro Logic II state per kind of source type: for the others than 7.1 on, unless another
  // program switched it off; for 7.1, which needs no decoder of its own, off unless another
  // program switched it on. Kept in the settings document.
  bool pl2Chosen_ = true;
  bool pl2Chosen71_ = false;
  // The Pro Logic II state the bound driver holds as far as the panel knows; -1 unknown.
  int pl2Known_ = -1;
  // Tries again to bind the first headset when its control interface did not open.
  static constexpr int kBindRetries = 10;
  QTimer bindRetry_;
  int bindRetries_ = 0;
  // The bound control handle, read by the detector's thread.
  std::atomic<quillon::win32::HANDLE> boundHandle_{nullptr};
  // A device opened on a replacement handle by the detector's thread, waiting for the GUI
  // thread to take it.
  std::mutex replacementMutex_;
  quillon::QuillonDevice* replacement_ = nullptr;
  quillon::DeviceInstance* replacementInstance_ = nullptr;
  // Set in the destructor: queued driver events only release their blocks.
  bool closing_ = false;
  bool comEntered_ = false;
};
