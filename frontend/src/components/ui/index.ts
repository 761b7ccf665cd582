export { cn } from "./cn";
export { Button, type ButtonProps, type ButtonSize, type ButtonVariant } from "./Button";
export { Input, Textarea } from "./Input";
export { Select, type SelectOption, type SelectProps } from "./Select";
export { Card, CardContent, CardDescription, CardFooter, CardHeader, CardTitle } from "./Card";
export { Label } from "./Label";
export { Checkbox, Switch } from "./Switch";
export { Tabs, type TabDefinition, type TabsProps } from "./Tabs";
export { DEFAULT_TOAST_MS, ToastItem, ToastStack } from "./Toasts";

