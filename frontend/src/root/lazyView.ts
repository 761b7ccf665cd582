import { createElement, lazy, Suspense, type ComponentType, type ReactElement } from "react";

/** A view whose code is loaded the first time it is drawn, or earlier through `load`. */
export interface LazyView<P> {
  (props: P): ReactElement;
  /** Loads the view's code (once; again after a failure); resolves with the view. */
  load: () => Promise<ComponentType<P>>;
}

/**
 * A view whose code is loaded the first time it is drawn. Until the module
 * has arrived the view draws nothing, in its own place only: the views drawn
 * beside it stay as they are.
 *
 * Code loaded beforehand (`load`) is drawn in the very render that first asks
 * for it: the view never suspends then. A suspended first render would show
 * the empty fallback, and React holds back the content that replaces a
 * fallback for up to 300 ms after it was shown, so even code already loaded
 * would wait that long on screen.
 */
export function lazyView<P extends object>(load: () => Promise<ComponentType<P>>): LazyView<P> {
  let loaded: ComponentType<P> | undefined;
  let loading: Promise<ComponentType<P>> | undefined;
  const fetch = () =>
    (loading ??= load().then(
      (view) => (loaded = view),
      (error: unknown) => {
        loading = undefined;
        throw error;
      },
    ));
  // React reads a lazy module through its `then`: one that calls back before
  // returning hands the view over within the render.
  const Loaded = lazy(
    () =>
      (loaded
        ? { then: (resolve: (module: { default: ComponentType<P> }) => void) => resolve({ default: loaded! }) }
        : fetch().then((view) => ({ default: view }))) as Promise<{ default: ComponentType<P> }>,
  );
  const view = function LazyView(props: P) {
    return createElement(Suspense, { fallback: null }, createElement(Loaded, props));
  } as LazyView<P>;
  view.load = fetch;
  return view;
}
