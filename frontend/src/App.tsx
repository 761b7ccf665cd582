import { AppRoot } from "./root";

/** The page: the front-end root with every view. */
export default function App() {
  return <AppRoot />;
}
