// A store around a pure reducer: the state changes only by `dispatch`, and
// work that finishes long after a render (a chain, a backup) reads the state
// as it is then through `getState`, not a copy from the render that began it.

import { useState, useSyncExternalStore } from "react";

export interface Store<S, A> {
  getState(): S;
  /** Applies the action at once; listeners hear of it before this returns. */
  dispatch(action: A): void;
  subscribe(listener: () => void): () => void;
}

export function createStore<S, A>(reducer: (state: S, action: A) => S, initial: S): Store<S, A> {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    getState: () => state,
    dispatch(action) {
      const next = reducer(state, action);
      if (next === state) return;
      state = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** A store made once for the component's life, and its state as of this render. */
export function useStore<S, A>(make: () => Store<S, A>): [S, Store<S, A>] {
  const [store] = useState(make);
  const state = useSyncExternalStore(store.subscribe, store.getState);
  return [state, store];
}
