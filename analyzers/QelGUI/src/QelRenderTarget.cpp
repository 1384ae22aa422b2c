/*
 * Ties weak references to the target's lifetime through one shared pointer cell.
 */
#include "QelRenderTarget.h"

QelRenderTarget::QelRenderTarget() : self_(std::make_shared<QelRenderTarget*>(this)) {}

QelRenderTarget::~QelRenderTarget() = default;
