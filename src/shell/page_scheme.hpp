#pragma once

// Serves the embedded page files on the program's own scheme, each with the
// page policy's content type; anything else is "not found".

#include <QWebEngineUrlSchemeHandler>

#include "shell/app_context.hpp"

namespace solvani {

// Must run before the QApplication exists.
void register_page_scheme(const AppContext& context);

class PageSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    PageSchemeHandler(const AppContext& context, QObject* parent);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    const AppContext& context_;
};

}  // namespace solvani
