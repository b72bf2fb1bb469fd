// The application object: one per process, one command per run.
#pragma once

#include <stdint.h>

#include "platform/afx.h"

class CBacklightApp : public CWinApp {
public:
    CBacklightApp();
    ~CBacklightApp() override;

    const AFX_MSGMAP* GetMessageMap() const override;
    // Reads the argument string, performs the one action it names and
    // answers false, so the run ends without a window (app/dispatch.cpp).
    bool InitInstance() override;

    // The decimal number at the start of the text; 0 when there is none.
    int32_t ParseNumber(const CString& strText);

    // Brightness of the current power source (backlight/levels.cpp).
    void SetBrightnessLevel(int32_t nLevel);
    void CycleBrightness();
    // Flips the ambient-light sensor setting (sensor/light_sensor.cpp).
    void ToggleLightSensor();
    // Shows the version and author (about/about_box.cpp).
    void ShowAboutBox();

    // Low step of the brightness cycle; the "-n" option may change it for
    // the current run.
    int32_t m_nLowLevel;

    static const AFX_MSGMAP messageMap;

private:
    static const AFX_MSGMAP_ENTRY _messageEntries[];
};
