#pragma once
// Holds one GObject reference from the moment it is received; unrefs it exactly once.
#include <glib-object.h>

#include <memory>

namespace vorlix {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};

template <class T>
using GObjectRef = std::unique_ptr<T, GObjectUnref>;

}  // namespace vorlix
