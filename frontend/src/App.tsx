import type { Secrets } from "./storage";
import { AppRoot } from "./root";

/** The page: the front-end root with every view. */
export default function App({ secrets }: { secrets?: Promise<Secrets> }) {
  return <AppRoot secrets={secrets} />;
}
