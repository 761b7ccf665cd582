import { createElement, lazy, Suspense, type ComponentType } from "react";

/**
 * A view whose code is loaded the first time it is drawn. Until the module
 * has arrived the view draws nothing, in its own place only: the views drawn
 * beside it stay as they are.
 */
export function lazyView<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  const Loaded = lazy(async () => ({ default: await load() }));
  return function LazyView(props: P) {
    return createElement(Suspense, { fallback: null }, createElement(Loaded, props));
  };
}
